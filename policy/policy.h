// When the conversion's work is shared among threads, in how many parts, when that stops for a
// while, and when a waiting thread watches before it sleeps: plain routines over counts and times
// that the thread engine (platform/async.cpp) passes in. Nothing here reads a clock, starts a
// thread or calls the system, so the unit rows (tests/policy_test.cpp) drive every rule with
// made-up figures. The figures behind each number are in bench/README.md.
#pragma once

#include <cstdint>

namespace policy
{
// How long a waiting thread watches for what it waits for before it sleeps: longer than the
// converter takes between two runs of lines (tens of microseconds), shorter than a scheduler's
// time slice. (50 or 100 us took 1.07 x as long into a new ext4 file; bench/README.md.)
inline constexpr std::uint64_t watchMicroseconds = 200;
// The most helper threads a shared run has, beside the converter's own. (Six parts took the 200 MB
// into /dev/null from 62-77 to 52-54 ms on 15 processors. On 7, where MostParts gives 5 parts, 3
// helpers took 0.98-1.02 x as long, 7 the same: tmpfs, ext4, /dev/null, 2027-01-02, 41 rounds.)
inline constexpr unsigned maximumHelpers = 5;

// The processors a CPU quota of `quota` microseconds in every `period` gives, rounded up; 0 where
// there is no quota (quota 0, or a period of 0).
unsigned QuotaProcessors(std::uint64_t quota, std::uint64_t period);
// The processors that the text of a cgroup v2 cpu.max file gives ("max 100000", "50000 100000"):
// 0 for no limit, and for a text that is none of these.
unsigned CpuMaxProcessors(const char* text);
// The processors that the texts of cgroup v1 cpu.cfs_quota_us and cpu.cfs_period_us give: 0 for
// no limit (a quota of -1), and for texts that are not numbers.
unsigned CfsQuotaProcessors(const char* quotaText, const char* periodText);
// The processors a process uses: those its affinity mask lets it run on, no more than its CPU
// quota gives (limit 0: none); at least 1.
unsigned UsableProcessors(unsigned affinity, unsigned limit);

// How many parts a shared run has at most on `processors`: the reading and writing threads keep
// two processors busy for part of the time, so two are left to them; below four nothing is shared.
unsigned MostParts(unsigned processors);

// Whether a thread about to wait watches first: only where another processor can run the thread
// it waits for meanwhile, and only while its last wait was over within a watch (a wait longer
// than that, a slow disk or a pipe read slowly, makes the next one sleep at once).
bool WatchFirst(unsigned processors, bool lastWaitShort);
// Whether a wait of `waited` microseconds was over within a watch's time.
inline bool ShortWait(std::uint64_t waited) { return waited <= watchMicroseconds; }

// Whether runs are shared now, and in how many parts: one object per engine, kept by the thread
// that shares the runs out (the converter's).
class CSharing
{
public:
    // Helpers starved of processors (other programs have them; callgrind, which runs one thread
    // at a time): after this many calls running in which the caller still ran half the helpers'
    // parts or more itself, ...
    static constexpr unsigned starvedCallsToBackOff = 2;
    // ... the next this many queries give 1 part, and then sharing is tried again. (With 2 and
    // 256: fifteen conversions at once 232-260 ms against 205-223 for one thread each, where
    // always sharing took 360. 1 and 64, 4 and 1024: seven conversions at once on 7 CPUs within
    // 2.4 %, callgrind 2.785 and 2.751 a byte against 2.743; 2027-01-02, 41-61 rounds.)
    static constexpr unsigned backOffQueries = 256;
    // Input that bounds the run (a pipe fed slowly, a terminal): over a window of this many reads
    // made when asked for, where the caller waited for its input longer than it worked between
    // the reads, one thread keeps up with the input and the next runs are not shared, until a
    // window in which it worked longer than it waited. (16 reads of a pipe are about 1 MiB, a
    // read block; the zcat pipe's figures are in bench/README.md, "Waiting for the input".
    // 4 reads: zcat's pipe 0.91-0.93 x the processor time, cat's into ext4 1.06 x as long; 64:
    // 1.33 x the processor time. 2027-01-02, 7 CPUs, 7-61 rounds.)
    static constexpr unsigned readWindow = 16;

    // At most `mostParts` parts (MostParts, or what a test asks for).
    explicit CSharing(unsigned mostParts) : most(mostParts > 0 ? mostParts : 1) {}

    // The most parts a run may have, whatever the counts.
    unsigned Most() const { return most; }
    // How many parts the next run has: 1 while backed off or input-bound. Each query counts down
    // a back-off.
    unsigned Parts();
    // Counts a shared call of `parts` parts, `helpers` of them running beside the caller, of which
    // the caller ran `callerRan` (beside its own first part); `allWatching`: every helper was
    // awake and watching when it was published (a call that had to start or wake one says nothing
    // of starving, since that takes longer than a part).
    void CountCall(unsigned parts, unsigned helpers, unsigned callerRan, bool allWatching);
    // Counts a read made when asked for: how long the caller waited in it, and how long it worked
    // since the read before, in microseconds.
    void CountRead(std::uint64_t waited, std::uint64_t worked);

private:
    unsigned most;
    unsigned starved = 0;
    unsigned backOff = 0;
    unsigned reads = 0;    // reads in this window
    std::uint64_t readWaited = 0;
    std::uint64_t readWorked = 0;
    bool inputBound = false;
};
} // namespace policy
