// Write-behind: large writes of one file at a time (the owner) are queued where their bytes lie,
// and a thread of their own writes them out in order while the program goes on converting. After
// a failed write the thread drops the rest: nothing more reaches the file, and the failure is told
// to the next call for it. Everything the two threads share is under `lock` (the program, watching
// the writer, reads `finished` outside it, then takes the lock); the bytes of a queued write are
// read by the writer only, until it has finished with it. Each write queued wakes the writer (a
// wake with no one waiting costs no system call).
#pragma once

#include "../async.h"
#include "../threads.h"

#include <atomic>

namespace os
{
class CWriteBehind
{
public:
    // Queues a write of at least writeBehindMinimum bytes, or writes it at once (a smaller one, a
    // second file's, or when no thread can be had); false when it, or one queued before, failed.
    bool Write(Handle handle, const char* data, std::size_t size);
    // Waits until no write of handle still to do reads any byte of [from, to).
    void WaitUntilUnused(Handle handle, const char* from, const char* to);
    // Waits until every write of handle is done: false when one failed and was not told yet.
    bool WaitForWrites(Handle handle);
    // The file was emptied of what it held: its write-out to the disk is started a step at a time.
    void MarkEmptied(Handle handle);
    // Before handle closes: waits for its writes and forgets it; false when one failed untold.
    bool Finish(Handle handle);
    // Before the process ends: every write queued is done, and the thread ends.
    void Stop();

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
    bool TellFailure(Handle handle);

    threads::Mutex lock;
    threads::Condition filled;  // a write was queued, or stop was set (woken for each)
    threads::Condition emptied; // a write was finished with
    threads::Thread thread;
    QueuedWrite queue[queueLength] = {};
    unsigned long long put = 0;                  // writes queued so far
    unsigned long long taken = 0;                // writes the writer has finished with
    std::atomic<unsigned long long> finished{0}; // `taken`, for a program watching it unlocked
    Handle owner = invalidHandle;
    Handle emptiedFile = invalidHandle; // a file emptied of what it held (see MarkEmptied)
    bool failed = false;                // a write of the owner failed
    bool told = false;                  // and the program was told
    bool running = false;
    bool unavailable = false; // no thread could be had: every write goes straight
    bool stop = false;
    bool watchWriter = true; // the program's last wait for the writer was over within a watch
};
} // namespace os
