// Shared work: helper threads, started when first needed, that take parts of a call beside the
// calling thread, and the sharing policy (policy::CSharing) that says how many parts a call has.
// The object is its owner's (a conversion's Sharing, async.cpp), and so are the helpers: they end
// with Stop, before it goes.
// A call is published as a new value of `call`: a count of calls, how many parts it has and the
// next part no thread has taken yet. Every thread, the caller too once its part 0 is done, takes
// the next part by raising that number (a compare-and-swap that fails once the count has moved
// on), so that a part a helper has not taken when the caller is free is the caller's: a helper kept
// off the processors delays no call it has not begun. Each part taken is counted in `done` when
// finished (a release each, an acquire when the caller sees them all). Between calls a helper
// first watches `call` for a while (the converter shares out a run of lines every few tens of
// microseconds, and a wake-up from sleep costs more than that), then sleeps on `wake`. The caller
// changes `work` and `context` only while no part runs (checked in the sanitizer builds, check.h).
#pragma once

#include "../../policy/policy.h"
#include "../threads.h"

#include <atomic>
#include <cstdint>

namespace os
{
class CSharedWork
{
public:
    using Work = void (*)(void* context, unsigned part);

    // How many parts the next call has (policy::CSharing::Parts); the first query settles the
    // most from the processors, unless ShareAtMost did.
    unsigned Parts();
    // Settles the most parts, whatever the processors (a test's parts=N).
    void ShareAtMost(unsigned parts);
    // Runs work(context, part) for every part below parts, part 0 on the calling thread, and
    // returns once all are done.
    void Share(unsigned parts, Work work, void* context);
    // The sharing policy, for the counts of the reads.
    policy::CSharing& Policy() { return sharing; }
    // Before the object goes: the helpers end.
    void Stop();

private:
    struct Helper
    {
        CSharedWork* shared;
        unsigned index;
    };
    static void Run(void* helper);
    void HelpWith(unsigned index);
    unsigned TakeParts(std::uint64_t count, std::uint64_t& seen);
    unsigned StartHelpers(unsigned wanted);
    unsigned Processors();

    static constexpr unsigned maximumHelpers = policy::maximumHelpers;
    threads::Mutex lock;
    threads::Condition wake;     // a call was published, or stop was set
    threads::Condition finished; // a helper finished the last part of a call
    threads::Thread thread[maximumHelpers];
    Helper helper[maximumHelpers] = {};
    // The count of the last call each helper is not to take part in: the one before it started.
    std::uint64_t startedAfter[maximumHelpers] = {};
    unsigned started = 0;
    unsigned sleeping = 0;    // helpers asleep on `wake`
    bool unavailable = false; // a helper could not be started: no more are tried
    bool stop = false;
    std::atomic<std::uint64_t> call{0};
    std::atomic<unsigned> done{0};
    Work work = nullptr;
    void* context = nullptr;
#if defined(TARVELON_CHECKS)
    std::atomic<unsigned> working{0}; // parts being run by helpers: none while `work` changes
#endif
    // Set by the calling thread before the first helper starts: ProcessorCount, asked once.
    unsigned processors = 0;
    // Kept by the calling thread alone.
    policy::CSharing sharing{1};
    bool sharingKnown = false;
};
} // namespace os
