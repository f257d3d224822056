// What every back end gives the pieces beneath the seam of os.h (synchronous.cpp, async.cpp, the
// fault layer, the MS-DOS test programs); the shared platform code above it never calls these.
#pragma once

#include "os.h"

namespace os
{
// Reads up to size bytes now; returns the count (0 at the end of the file), readFailed or, from
// the fault layer only, readOtherFailure.
long long Read(Handle handle, char* buffer, std::size_t size);
} // namespace os
