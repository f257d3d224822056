// Read-ahead: one regular file at a time (the owner) has its next block read on a thread of its
// own while the program works on the one before, so that the system's copy of the bytes runs
// beside the conversion; the thread that reads a block also finds its first stop byte. Only
// regular files: what they give does not depend on when they are read, whereas a pipe or a
// terminal read early could wait for bytes the program would never ask for. The thread holds one
// block: asked for (`asked`), it reads into it and sets `finished`; the next read of the owner
// takes it and hands over the caller's block for the read after. Everything the two threads share
// is under `lock`; the held block's bytes are the reader's from `asked` until `finished`.
#pragma once

#include "../async.h"
#include "../threads.h"

namespace os
{
class CReadAhead
{
public:
    // Serves a read of handle from the block read ahead, when it is the owner: the count (as
    // ReadBlock gives it), the block swapped for the caller's, the stop byte's place; false when
    // handle's reads are not read ahead.
    bool Serve(Handle handle, char*& block, long long& got, std::size_t& stopAt);
    // Before handle's first read: makes it the owner, when it is worth it (a regular file that one
    // block does not hold, no other owner, a block and the thread to be had).
    bool Claim(Handle handle, std::size_t front, std::size_t size, char stop);
    // After a claimed handle's first read of got bytes: the reader reads the next block.
    void Ask(long long got);
    // Before handle closes: waits for a read of it going and releases the block held.
    void Finish(Handle handle);
    // Before the process ends: a read going is let finish (a regular file's read ends), and the
    // thread ends.
    void Stop();

private:
    static void Run(void* self);
    void ReadAsked();
    void WaitForRead();

    threads::Mutex lock;
    threads::Condition wake; // a read was asked for, or stop was set
    threads::Condition done; // the read asked for finished
    threads::Thread thread;
    Handle owner = invalidHandle;
    char* block = nullptr; // the block held: being read into, read, or idle
    std::size_t front = 0;
    std::size_t size = 0;
    char stopByte = 0;
    long long result = 0;
    std::size_t stopAt = 0; // where the first stopByte of the bytes read lies
    bool asked = false;
    bool finished = false;
    bool running = false;
    bool unavailable = false; // no thread could be had: every read is done when asked for
    bool stop = false;
};
} // namespace os
