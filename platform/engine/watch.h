// How a thread of the engine waits for another: it watches for what it waits for, for a watch's
// time at most (policy::watchMicroseconds), and then sleeps; whether it watches first is the
// policy's (policy::WatchFirst), from the processors the process uses (ProcessorCount of async.h,
// which each owner asks once and passes in).
#pragma once

#include "../../policy/policy.h"
#include "../threads.h"

#include <cstdint>

namespace os
{
inline void Relax()
{
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}

// Watches, for a watch's time at most, until ready() holds: whether it does. The clock is read
// every few turns only, and each of those turns gives way to any thread ready to run.
template <class Ready>
bool Watch(Ready ready)
{
    const std::uint64_t until = threads::Microseconds() + policy::watchMicroseconds;
    for (;;)
    {
        // 32 turns between readings of the clock, well under a microsecond of pauses. 8 or 128
        // within 2.2 % on tmpfs, ext4 and /dev/null (2027-01-02, 7 CPUs, 41 rounds each).
        for (unsigned turn = 0; turn < 32; ++turn)
        {
            if (ready())
                return true;
            Relax();
        }
        if (threads::Microseconds() >= until)
            return ready();
        threads::GiveWay();
    }
}

// With lock held: waits until done() holds, asleep on condition. Where the policy has it watch
// first (`watching`: the last of these waits was short), it watches, unlocked, until ready() holds
// (what done() will find, read outside the lock), so that the thread it waits for need not wake
// it; `watching` ends as whether this wait was short.
template <class Ready, class Done>
void WatchThenWait(unsigned processors, bool& watching, threads::Mutex& lock, threads::Condition& condition, Ready ready, Done done)
{
    const std::uint64_t start = threads::Microseconds();
    if (policy::WatchFirst(processors, watching))
    {
        threads::Unlock(lock);
        Watch(ready);
        threads::Lock(lock);
    }
    while (!done())
        threads::Wait(condition, lock);
    watching = policy::ShortWait(threads::Microseconds() - start);
}
} // namespace os
