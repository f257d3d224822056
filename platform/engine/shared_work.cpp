// Shared work (shared_work.h).
#include "shared_work.h"

#include "../async.h"

#include "../check.h"

#include "watch.h"


namespace os
{
namespace
{
// `call`: the count of calls above 16 bits, the parts in bits 8 to 15, the next part below.
constexpr unsigned callShift = 16;
constexpr unsigned mostCallParts = 0xFF;
constexpr std::uint64_t CallCount(std::uint64_t call) { return call >> callShift; }
constexpr unsigned CallParts(std::uint64_t call) { return static_cast<unsigned>(call >> 8) & 0xFF; }
constexpr unsigned NextPart(std::uint64_t call) { return static_cast<unsigned>(call) & 0xFF; }
} // namespace

void CSharedWork::Run(void* helper)
{
    const Helper& self = *static_cast<const Helper*>(helper);
    self.shared->HelpWith(self.index);
}

// Takes and runs the parts left of the call counted `count`, from `seen` (a value of `call`), until
// none is left or a later call is published: how many it ran. `seen` ends as the last value read.
unsigned CSharedWork::TakeParts(std::uint64_t count, std::uint64_t& seen)
{
    unsigned ran = 0;
    while (CallCount(seen) == count && NextPart(seen) < CallParts(seen))
    {
        if (!call.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel, std::memory_order_acquire))
            continue;
        const unsigned part = NextPart(seen);
        const unsigned parts = CallParts(seen);
        INVARIANT(part > 0 && part < parts);
#if defined(TARVELON_CHECKS)
        working.fetch_add(1, std::memory_order_relaxed);
#endif
        work(context, part);
#if defined(TARVELON_CHECKS)
        working.fetch_sub(1, std::memory_order_release);
#endif
        ++ran;
        const unsigned doneBefore = done.fetch_add(1, std::memory_order_acq_rel);
        INVARIANT(doneBefore < parts - 1);
        if (doneBefore + 1 == parts - 1)
        {
            threads::Lock(lock);
            threads::WakeOne(finished);
            threads::Unlock(lock);
        }
        seen = call.load(std::memory_order_acquire);
    }
    return ran;
}

void CSharedWork::HelpWith(unsigned index)
{
    std::uint64_t finishedCount = startedAfter[index];
    for (;;)
    {
        std::uint64_t now = call.load(std::memory_order_acquire);
        if (policy::WatchFirst(processors, true))
            Watch([&] { return CallCount(now = call.load(std::memory_order_acquire)) != finishedCount; });
        if (CallCount(now) == finishedCount)
        {
            threads::Lock(lock);
            ++sleeping;
            while (CallCount(call.load(std::memory_order_acquire)) == finishedCount && !stop)
                threads::Wait(wake, lock);
            --sleeping;
            const bool stopping = stop;
            threads::Unlock(lock);
            if (stopping)
                return;
            now = call.load(std::memory_order_acquire);
        }
        const std::uint64_t count = CallCount(now);
        TakeParts(count, now);
        // Nothing is left of that call (or a later one came, which the next turn takes).
        finishedCount = count;
    }
}

// With the lock held: starts helpers until `wanted` run (at most maximumHelpers), unless one could
// not be had before; how many run.
unsigned CSharedWork::StartHelpers(unsigned wanted)
{
    if (wanted > maximumHelpers)
        wanted = maximumHelpers;
    while (!unavailable && started < wanted)
    {
        startedAfter[started] = CallCount(call.load(std::memory_order_relaxed));
        helper[started] = {this, started};
        if (!threads::Start(thread[started], Run, &helper[started]))
            unavailable = true;
        else
            ++started;
    }
    return started;
}

// On the calling thread: the processors the process uses, asked the first time.
unsigned CSharedWork::Processors()
{
    if (processors == 0)
        processors = ProcessorCount();
    return processors;
}

unsigned CSharedWork::Parts()
{
    if (!sharingKnown)
        ShareAtMost(policy::MostParts(Processors()));
    return sharing.Parts();
}

void CSharedWork::ShareAtMost(unsigned parts)
{
    sharing = policy::CSharing(parts);
    sharingKnown = true;
}

void CSharedWork::Share(unsigned parts, Work partWork, void* partContext)
{
    Processors();
    threads::Lock(lock);
    const unsigned before = started;
    const unsigned running = parts > 1 ? StartHelpers(parts - 1) : 0;
    const bool allWatching = running == before && sleeping == 0;
    if (running == 0 || parts > mostCallParts)
    {
        threads::Unlock(lock);
        for (unsigned part = 0; part < parts; ++part)
            partWork(partContext, part);
        return;
    }
#if defined(TARVELON_CHECKS)
    INVARIANT(working.load(std::memory_order_acquire) == 0);
#endif
    work = partWork;
    context = partContext;
    done.store(0, std::memory_order_relaxed);
    const std::uint64_t count = CallCount(call.load(std::memory_order_relaxed)) + 1;
    std::uint64_t seen = count << callShift | std::uint64_t{parts} << 8 | 1;
    call.store(seen, std::memory_order_release);
    threads::WakeAll(wake);
    threads::Unlock(lock);
    partWork(partContext, 0);
    seen = call.load(std::memory_order_acquire);
    const unsigned ran = TakeParts(count, seen);
    const auto allDone = [this, parts] { return done.load(std::memory_order_acquire) == parts - 1; };
    if (!(policy::WatchFirst(processors, true) && Watch(allDone)))
    {
        threads::Lock(lock);
        while (!allDone())
            threads::Wait(finished, lock);
        threads::Unlock(lock);
    }
    sharing.CountCall(parts, running, ran, allWatching);
}

void CSharedWork::Stop()
{
    threads::Lock(lock);
    stop = true;
    threads::WakeAll(wake);
    const unsigned count = started;
    threads::Unlock(lock);
    for (unsigned i = 0; i < count; ++i)
        threads::Join(thread[i]);
    threads::Lock(lock);
    started = 0;
    threads::Unlock(lock);
}
} // namespace os
