// Guard bytes: under AddressSanitizer, the bytes right after a buffer's slack (and any rounding
// of its block) are poisoned, so that an access past the slack fails as one past the end of an
// exact allocation would. Nothing in any other build.
//
// Each guard is named by the edge it keeps. The guard-shift build (TARVELON_GUARD_SHIFT, a test
// build under AddressSanitizer) moves the guard that the setting TARVELON_GUARD_SHIFT names one
// byte toward its buffer's data, so that a row which reaches the last byte the slack allows
// fails there: tests/guard_shifts.sh checks that every edge has such a row.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define TARVELON_GUARD_BYTES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVELON_GUARD_BYTES 1
#endif
#endif

enum class Guard : unsigned char
{
    readBlock,       // after a read block's pieceSlack
    writeBlockFront, // before a write block, all but the byte the first record may borrow
    writeBlockBack,  // after a write block's lineSpaceSlack
    recordBuffer,    // after the record buffer's recordSlack
    scratchBuffer,   // after each scratch buffer's slack
    pageRounding,    // the rounding of a block up to whole pages
};

#if defined(TARVELON_GUARD_BYTES)
#include <sanitizer/asan_interface.h>
#if defined(TARVELON_GUARD_SHIFT)
#include <cstdlib>
#include <cstring>
// The guard the setting names, once: whether `which` is it.
inline bool GuardShifted(Guard which)
{
    static constexpr const char* names[] = {"readBlock", "writeBlockFront", "writeBlockBack",
                                            "recordBuffer", "scratchBuffer", "pageRounding"};
    static const int shifted = [] {
        const char* setting = std::getenv("TARVELON_GUARD_SHIFT");
        for (int i = 0; setting != nullptr && i < static_cast<int>(sizeof names / sizeof names[0]); ++i)
            if (std::strcmp(setting, names[i]) == 0)
                return i;
        return -1;
    }();
    return shifted == static_cast<int>(which);
}
#else
inline bool GuardShifted(Guard) { return false; }
#endif
// Poisons [from, from + size), the guard `which`: one byte longer toward the data where shifted
// (the data lie after the front guard of a write block, before every other guard).
inline void GuardBytes(Guard which, const void* from, std::size_t size)
{
    const char* start = static_cast<const char*>(from);
    if (GuardShifted(which))
    {
        if (which != Guard::writeBlockFront)
            --start;
        ++size;
    }
    ASAN_POISON_MEMORY_REGION(start, size);
}
#else
inline void GuardBytes(Guard, const void*, std::size_t) {}
#endif
