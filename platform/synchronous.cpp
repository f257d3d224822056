// The calls of overlap.h for a back end that has no thread of its own (dos/, browser/, memory/):
// no file or conversion has any state here (every FileWork and Sharing is null), each read is
// done when asked for (so that the memory back end's chosen read sizes apply to each, and the
// page's side serves it from slices it read ahead), every write is done, its bytes copied or
// written, when WriteBlock returns, and shared work runs in turn.
#include "backend.h"

namespace os
{
FileWork* StartFileWork(Handle) { return nullptr; }

bool EndFileWork(FileWork*) { return true; }

bool Empty(FileWork*, Handle handle) { return Truncate(handle); }

long long ReadBlock(FileWork*, Handle handle, char*& block, std::size_t front, std::size_t size, char stop, std::size_t& stopAt)
{
    const long long got = Read(handle, block + front, size);
    stopAt = FirstOf(block + front, got, stop);
    return got;
}

bool WriteBlock(FileWork*, Handle handle, const char* data, std::size_t size) { return Write(handle, data, size); }

void WaitUntilUnused(FileWork*, const char*, const char*) {}

bool WaitForWrites(FileWork*) { return true; }

Sharing* StartSharing() { return nullptr; }

void EndSharing(Sharing*) {}

unsigned SharedParts(Sharing*) { return 1; }

void ShareAtMost(Sharing*, unsigned) {}

void ShareWork(Sharing*, unsigned parts, void (*work)(void*, unsigned), void* context) { RunInTurn(parts, work, context); }

void PaceSharing(FileWork*, Sharing*) {}
} // namespace os
