// Read-ahead (read_ahead.h).
#include "read_ahead.h"

#include <cstring>

namespace os
{
namespace
{
// A file that one block holds (a layout, say) has nothing to read ahead; nor has a read smaller
// than this (the one-buffer reads of the MS-DOS edition's settings): the size that writes behind.
constexpr std::size_t readAheadMinimum = writeBehindMinimum;
} // namespace

void CReadAhead::Run(void* self) { static_cast<CReadAhead*>(self)->ReadAsked(); }

void CReadAhead::ReadAsked()
{
    threads::Lock(lock);
    for (;;)
    {
        while (!(asked && !finished) && !stop)
            threads::Wait(wake, lock);
        if (stop)
            break;
        char* const into = block + front;
        const std::size_t bytes = size;
        const char byte = stopByte;
        threads::Unlock(lock);
        const long long got = Read(handle, into, bytes);
        const std::size_t at = FirstOf(into, got, byte);
        threads::Lock(lock);
        result = got;
        stopAt = at;
        finished = true;
        threads::WakeOne(done);
    }
    threads::Unlock(lock);
}

// With the lock held: waits until no read is going.
void CReadAhead::WaitForRead()
{
    while (asked && !finished)
        threads::Wait(done, lock);
}

bool CReadAhead::Serve(char*& callerBlock, long long& got, std::size_t& at)
{
    if (!claimed)
        return false;
    threads::Lock(lock);
    if (!asked)
    {
        threads::Unlock(lock);
        return false;
    }
    WaitForRead();
    got = result;
    at = stopAt;
    char* const ready = block;
    // The caller's block is free now: the bytes after these go into it, unless the file ended or
    // failed here.
    block = callerBlock;
    finished = false;
    asked = got > 0;
    if (asked)
        threads::WakeOne(wake);
    threads::Unlock(lock);
    callerBlock = ready;
    return true;
}

bool CReadAhead::Claim(std::size_t blockFront, std::size_t blockSize, char wantedStop)
{
    // Only the file's first read claims (the caller's thread alone sets `claimed` and `tried`).
    if (tried)
        return false;
    tried = true;
    if (blockSize < readAheadMinimum || !WorthReadingAhead(handle, blockSize))
        return false;
    char* const held = static_cast<char*>(Allocate(blockFront + blockSize + readSlack));
    if (held == nullptr)
        return false;
    std::memset(held + blockFront + blockSize, 0, readSlack);
    threads::Lock(lock);
    block = held;
    front = blockFront;
    size = blockSize;
    stopByte = wantedStop;
    asked = finished = false;
    threads::Unlock(lock);
    running = threads::Start(thread, Run, this);
    claimed = running;
    if (!claimed)
    {
        Release(held);
        block = nullptr;
    }
    return claimed;
}

void CReadAhead::Ask(long long got)
{
    if (got <= 0)
        return;
    threads::Lock(lock);
    asked = true;
    threads::WakeOne(wake);
    threads::Unlock(lock);
}

void CReadAhead::Finish()
{
    if (!running)
        return;
    threads::Lock(lock);
    WaitForRead();
    stop = true;
    threads::WakeOne(wake);
    threads::Unlock(lock);
    threads::Join(thread);
    Release(block);
    block = nullptr;
    running = claimed = false;
}
} // namespace os
