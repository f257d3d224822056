// The thread primitives of threads.h over pthreads.
#pragma once

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <cstdint>

namespace threads
{
struct Mutex
{
    // The static initializer needs no run-time call, so a Mutex with static storage can be locked
    // before any constructor has run.
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
};

struct Condition
{
    pthread_cond_t condition = PTHREAD_COND_INITIALIZER;
};

// The new thread reads body and context through this object's address, so the object must stay
// alive and in place until Join returns.
struct Thread
{
    pthread_t thread;
    void (*body)(void* context);
    void* context;
};

inline void Lock(Mutex& mutex) { pthread_mutex_lock(&mutex.mutex); }
inline void Unlock(Mutex& mutex) { pthread_mutex_unlock(&mutex.mutex); }
// A wait can also end without a wake, so callers hold the mutex and test their condition again in
// a loop.
inline void Wait(Condition& condition, Mutex& mutex) { pthread_cond_wait(&condition.condition, &mutex.mutex); }
inline void WakeOne(Condition& condition) { pthread_cond_signal(&condition.condition); }
inline void WakeAll(Condition& condition) { pthread_cond_broadcast(&condition.condition); }
inline void GiveWay() { sched_yield(); }
inline std::uint64_t Microseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds are widened to 64 bits before the multiplication; 2 s and 5999 ns give 2000005, the
    // rest of the division being dropped.
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}
} // namespace threads
