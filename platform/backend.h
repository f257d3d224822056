// What every back end gives the pieces beneath the seam of os.h (synchronous.cpp, async.cpp, the
// fault layer, the MS-DOS test programs); the shared platform code above it never calls these.
#pragma once

#include "overlap.h"

#include <cstring>

namespace os
{
// Where the first `byte` among the first count bytes at bytes lies, or count where none does.
inline std::size_t FirstOf(const char* bytes, long long count, char byte)
{
    if (count <= 0)
        return 0;
    const std::size_t size = static_cast<std::size_t>(count);
    const void* const found = std::memchr(bytes, static_cast<unsigned char>(byte), size);
    return found == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(found) - bytes);
}

// Runs work(context, part) for every part below parts, one after the other: shared work where no
// helper is to be had.
inline void RunInTurn(unsigned parts, void (*work)(void*, unsigned), void* context)
{
    for (unsigned part = 0; part < parts; ++part)
        work(context, part);
}

// Reads up to size bytes now; returns the count (0 at the end of the file), readFailed or, from
// the fault layer only, readOtherFailure.
long long Read(Handle handle, char* buffer, std::size_t size);
} // namespace os
