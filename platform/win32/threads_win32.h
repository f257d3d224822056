// The thread primitives of threads.h over Windows' slim reader/writer locks (taken exclusively)
// and condition variables (Windows Vista and later; Wine has both).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>

namespace threads
{
// The static initialiser is all the setup an SRW lock needs, and it needs no cleanup. It is not
// recursive: locking again on the same thread deadlocks.
struct Mutex
{
    SRWLOCK lock = SRWLOCK_INIT;
};

struct Condition
{
    CONDITION_VARIABLE condition = CONDITION_VARIABLE_INIT;
};

// Run reads body and context through a pointer to this object, so it must stay in place until
// Join.
struct Thread
{
    HANDLE thread;
    void (*body)(void* context);
    void* context;
};

inline void Lock(Mutex& mutex) { AcquireSRWLockExclusive(&mutex.lock); }
inline void Unlock(Mutex& mutex) { ReleaseSRWLockExclusive(&mutex.lock); }
// The mutex must be held; it is released during the sleep and held again on return. Wakes can be
// spurious, so callers recheck their condition in a loop.
inline void Wait(Condition& condition, Mutex& mutex)
{
    SleepConditionVariableSRW(&condition.condition, &mutex.lock, INFINITE, 0);
}
inline void WakeOne(Condition& condition) { WakeConditionVariable(&condition.condition); }
inline void WakeAll(Condition& condition) { WakeAllConditionVariable(&condition.condition); }
inline void GiveWay() { SwitchToThread(); }
inline std::uint64_t Microseconds()
{
    LARGE_INTEGER now;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    const std::uint64_t ticks = static_cast<std::uint64_t>(now.QuadPart);
    const std::uint64_t perSecond = static_cast<std::uint64_t>(frequency.QuadPart);
    // Whole seconds and remainder are scaled apart, since ticks * 1000000 could overflow: 25000000
    // ticks at 10000000 a second give 2000000 + 500000.
    return ticks / perSecond * 1000000u + ticks % perSecond * 1000000u / perSecond;
}
} // namespace threads
