// Invariants checked in the sanitizer builds (TARVELON_CHECKS, which TARVELON_SANITIZE sets):
// INVARIANT(condition) ends the process with the condition's text when it does not hold. In every
// other build it costs nothing and the condition is not evaluated.
#pragma once

#if defined(TARVELON_CHECKS)
#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void InvariantFailed(const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: invariant does not hold: %s\n", file, line, condition);
    std::abort();
}
#define INVARIANT(condition) ((condition) ? static_cast<void>(0) : InvariantFailed(#condition, __FILE__, __LINE__))
#else
#define INVARIANT(condition) static_cast<void>(0)
#endif
