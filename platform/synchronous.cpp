// ReadBlock, WaitUntilUnused and WaitForWrites of a back end that has no thread of its own
// (dos/, browser/, memory/): each read is done when asked for (so that the memory back end's
// chosen read sizes apply to each, and the page's side serves it from slices it read ahead), and
// every write is done, its bytes copied or written, when Write returns.
#include "backend.h"

namespace os
{
long long ReadBlock(Handle handle, char*& block, std::size_t front, std::size_t size)
{
    return Read(handle, block + front, size);
}

void WaitUntilUnused(Handle, const char*, const char*) {}

bool WaitForWrites(Handle) { return true; }
} // namespace os
