// Read-ahead: one open file's next block is read on a thread of its own while the program works
// on the one before, so that the system's copy of the bytes runs beside the conversion; the thread
// that reads a block also finds its first stop byte. The object is the file's (part of its
// FileWork, async.cpp), and so are its thread and its block. Only regular files: what they give
// does not depend on when they are read, whereas a pipe or a terminal read early could wait for
// bytes the program would never ask for. The thread holds one block: asked for (`asked`), it
// reads into it and sets `finished`; the file's next read takes it and hands over the caller's
// block for the read after. Everything the two threads share is under `lock`; the held block's
// bytes are the reader's from `asked` until `finished`.
#pragma once

#include "../async.h"
#include "../threads.h"

namespace os
{
class CReadAhead
{
public:
    explicit CReadAhead(Handle file) : handle(file) {}
    // Serves a read from the block read ahead: the count (as ReadBlock gives it), the block
    // swapped for the caller's, the stop byte's place; false when the file is not read ahead.
    bool Serve(char*& block, long long& got, std::size_t& stopAt);
    // Before the file's first read: reads it ahead from now on, when it is worth it (a regular
    // file that one block does not hold, a block and the thread to be had).
    bool Claim(std::size_t front, std::size_t size, char stop);
    // After the claimed file's first read of got bytes: the reader reads the next block.
    void Ask(long long got);
    // Before the file closes: a read going is let finish (a regular file's read ends), the block
    // held is released, and the thread ends.
    void Finish();

private:
    static void Run(void* self);
    void ReadAsked();
    void WaitForRead();

    threads::Mutex lock;
    threads::Condition wake; // a read was asked for, or stop was set
    threads::Condition done; // the read asked for finished
    threads::Thread thread;
    const Handle handle;
    bool claimed = false; // read ahead: set by Claim, on the caller's thread
    char* block = nullptr; // the block held: being read into, read, or idle
    std::size_t front = 0;
    std::size_t size = 0;
    char stopByte = 0;
    long long result = 0;
    std::size_t stopAt = 0; // where the first stopByte of the bytes read lies
    bool asked = false;
    bool finished = false;
    bool running = false;
    bool tried = false; // Claim was made: only a file's first read may claim
    bool stop = false;
};
} // namespace os
