// ReadBlock, WaitUntilUnused, WaitForWrites and ShareWork of a back end that has no thread of its
// own (dos/, browser/, memory/): each read is done when asked for (so that the memory back end's
// chosen read sizes apply to each, and the page's side serves it from slices it read ahead), every
// write is done, its bytes copied or written, when Write returns, and shared work runs in turn.
#include "backend.h"

namespace os
{
long long ReadBlock(Handle handle, char*& block, std::size_t front, std::size_t size, char stop, std::size_t& stopAt)
{
    const long long got = Read(handle, block + front, size);
    stopAt = FirstOf(block + front, got, stop);
    return got;
}

void WaitUntilUnused(Handle, const char*, const char*) {}

bool WaitForWrites(Handle) { return true; }

unsigned SharedParts() { return 1; }

void ShareAtMost(unsigned) {}

void ShareWork(unsigned parts, void (*work)(void*, unsigned), void* context)
{
    for (unsigned part = 0; part < parts; ++part)
        work(context, part);
}
} // namespace os
