// Guard bytes: under AddressSanitizer, the bytes right after a buffer's slack (and any rounding
// of its block) are poisoned, so that an access past the slack fails as one past the end of an
// exact allocation would. Nothing in any other build.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define TARVELON_GUARD_BYTES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVELON_GUARD_BYTES 1
#endif
#endif

#if defined(TARVELON_GUARD_BYTES)
#include <sanitizer/asan_interface.h>
inline void GuardBytes(const void* from, std::size_t size) { ASAN_POISON_MEMORY_REGION(from, size); }
#else
inline void GuardBytes(const void*, std::size_t) {}
#endif
