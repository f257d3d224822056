// Write-behind: one open file's large writes are queued where their bytes lie, and a thread of
// their own writes them out in order while the program goes on converting. The object is the
// file's (part of its FileWork, async.cpp), and so is its thread, started at the first write
// queued. After a failed write the thread drops the rest: nothing more reaches the file, and the
// failure is told to the next call for it. Everything the two threads share is under `lock` (the
// program, watching the writer, reads `finished` outside it, then takes the lock); the bytes of a
// queued write are read by the writer only, until it has finished with it. Each write queued
// wakes the writer (a wake with no one waiting costs no system call).
#pragma once

#include "../async.h"
#include "../threads.h"

#include <atomic>

namespace os
{
class CWriteBehind
{
public:
    explicit CWriteBehind(Handle file) : handle(file) {}
    // Queues a write of at least writeBehindMinimum bytes, or writes it at once (a smaller one, or
    // when no thread can be had); false when it, or one queued before, failed.
    bool Write(const char* data, std::size_t size);
    // Waits until no write still to do reads any byte of [from, to).
    void WaitUntilUnused(const char* from, const char* to);
    // Waits until every write is done: false when one failed and was not told yet.
    bool WaitForWrites();
    // The file was emptied of what it held: its write-out to the disk is started a step at a time.
    void MarkEmptied();
    // Before the file closes: every write queued is done, and the thread ends; false when one
    // failed untold.
    bool Finish();

private:
    // The caller's blocks bound the writes queued (mostWritesBehind, overlap.h; asserted in Write).
    static constexpr std::size_t queueLength = mostWritesBehind;
    struct QueuedWrite
    {
        const char* data;
        std::size_t size;
    };

    static void Run(void* self);
    void WriteQueue();
    bool StartThread();
    void WaitForQueue();
    void WaitUntilTaken(unsigned long long count);
    bool TellFailure();

    threads::Mutex lock;
    threads::Condition filled;  // a write was queued, or stop was set (woken for each)
    threads::Condition emptied; // a write was finished with
    threads::Thread thread;
    QueuedWrite queue[queueLength] = {};
    unsigned long long put = 0;                  // writes queued so far
    unsigned long long taken = 0;                // writes the writer has finished with
    std::atomic<unsigned long long> finished{0}; // `taken`, for a program watching it unlocked
    const Handle handle;
    unsigned processors = 0;    // ProcessorCount, asked when the writer starts
    bool startWriteOut = false; // the file was emptied of what it held (see MarkEmptied)
    bool failed = false;        // a write failed
    bool told = false;          // and the program was told
    bool running = false;
    bool unavailable = false; // no thread could be had: every write goes straight
    bool stop = false;
    bool watchWriter = true; // the program's last wait for the writer was over within a watch
};
} // namespace os
