// The heap the MS-DOS program needs at the least, for the link to check (dosHeapMinimum in
// dos.ld, which fails when code, data, stack and these buffers do not fit one 64 KiB segment).
// The most the program holds at once is the larger of: both read blocks (source and layout file
// are open together at the start), or the source's read block with the converter's two blocks at
// their largest, each with a heap block's header and rounding. The converter passes down the sizes
// of its two blocks (converter/dos_budget.cpp, built only for the MS-DOS program).
#pragma once

#include "../edition.h"
#include "../overlap.h"

#include <algorithm>

namespace dos
{
// A heap block's header and rounding (os_dos.cpp).
inline constexpr std::size_t blockOverhead = 8;
inline constexpr std::size_t readBlock = readBlockFront + readBlockSize + os::readSlack + blockOverhead;
// The guard below the stack (os_dos.cpp).
inline constexpr std::size_t stackGuard = 16;

// The minimum for a converter whose two blocks ask Allocate for these many bytes at the most.
constexpr std::size_t HeapMinimum(std::size_t firstBlock, std::size_t secondBlock)
{
    return std::max(2 * readBlock, readBlock + firstBlock + blockOverhead + secondBlock + blockOverhead) + stackGuard;
}
} // namespace dos
