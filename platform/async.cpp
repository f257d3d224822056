// Read-ahead and write-behind (async.h), the same for every back end that has threads: the
// ThreadSanitizer build of the POSIX program checks the logic the Windows program runs.
#include "async.h"
#include "threads.h"

#include "../policy/policy.h"

#include <atomic>
#include <cassert>
#include <cstdint>
#include <cstring>

namespace os
{
namespace
{
using policy::watchMicroseconds;

// The processors the process uses (policy::UsableProcessors), asked of the back end once.
std::atomic<unsigned> processorsKnown{0};
unsigned Processors()
{
    unsigned processors = processorsKnown.load(std::memory_order_relaxed);
    if (processors == 0)
    {
        processors = ProcessorCount();
        processorsKnown.store(processors, std::memory_order_relaxed);
    }
    return processors;
}

inline void Relax()
{
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}

// Watches, for at most watchMicroseconds, until ready() holds: whether it does. The clock is read every
// few turns only.
template <class Ready>
bool Watch(Ready ready)
{
    const std::uint64_t until = threads::Microseconds() + watchMicroseconds;
    for (;;)
    {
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

// Write-behind: large writes of one file at a time (the owner) are queued where their bytes lie,
// and a thread of their own writes them out while the program goes on converting. The queue holds
// queueLength writes at most; the program's own blocks bound what an interrupted run may not have
// written yet. After a failed write the thread drops the rest: nothing more reaches the file, and
// the failure is told to the next call for it. Everything the two threads share is under `lock`
// (a thread watching reads `queued`, `finished` and `stop` outside it, then takes the lock); the
// bytes of a queued write are read by the writer only, until it has finished with it.
constexpr std::size_t queueLength = 8;
// The writer is woken once handOff writes wait for it, or when the program is to wait for it (see
// Nudge): one wake-up, a system call and two switches of thread, for every two blocks rather than
// for each.
constexpr unsigned long long handOff = 2;

struct QueuedWrite
{
    const char* data;
    std::size_t size;
};

struct WriteBehind
{
    threads::Mutex lock;
    threads::Condition filled;  // a write was queued, or stop was set
    threads::Condition emptied; // a write was finished with
    threads::Thread thread;
    QueuedWrite queue[queueLength];
    unsigned long long put = 0;   // writes queued so far
    std::atomic<unsigned long long> queued{0}; // `put`, for a writer watching it unlocked
    unsigned long long taken = 0; // writes the writer has finished with
    std::atomic<unsigned long long> finished{0}; // `taken`, for a program watching it unlocked
    Handle owner = invalidHandle;
    Handle emptiedFile = invalidHandle; // a file emptied of what it held (see MarkEmptied)
    bool failed = false; // a write of the owner failed
    bool told = false;   // and the program was told
    bool running = false;
    bool unavailable = false; // no thread could be had: every write goes straight
    std::atomic<bool> stop{false};
    bool watchWriter = true;  // the program's last wait for the writer was over within a watch
    bool watchProgram = true; // the writer's last wait for a write was over within a watch
};
WriteBehind behind;

// How much of a file emptied of what it held is written before its write-out to the disk is
// started (see WriteBehindThread).
constexpr std::size_t writeOutStep = 1024 * 1024;

// With behind.lock held: waits until done() holds, asleep on `condition`. Where `watching`, it first
// watches, unlocked, until ready() holds (what done() will find, read outside the lock), so that
// the thread it waits for need not wake it; a wait longer than a watch makes the next one sleep at
// once, until one is over within a watch's time again (a slow disk, a pipe read slowly).
template <class Ready, class Done>
void WatchThenWait(bool& watching, threads::Condition& condition, Ready ready, Done done)
{
    const std::uint64_t start = threads::Microseconds();
    if (policy::WatchFirst(Processors(), watching))
    {
        threads::Unlock(behind.lock);
        Watch(ready);
        threads::Lock(behind.lock);
    }
    while (!done())
        threads::Wait(condition, behind.lock);
    watching = policy::ShortWait(threads::Microseconds() - start);
}

// With behind.lock held, the queue empty: the writer waits for a write to be queued, or for stop.
// It watches first, as the program does for the writer (see WaitUntilTaken): a converter that
// bounds the run queues a block every few tens of microseconds, and waking a writer asleep costs
// the converter a system call for every two blocks.
void WaitForWrite()
{
    const unsigned long long seen = behind.put;
    WatchThenWait(
        behind.watchProgram, behind.filled,
        [seen] { return behind.queued.load(std::memory_order_acquire) != seen || behind.stop.load(std::memory_order_relaxed); },
        [] { return behind.put != behind.taken || behind.stop; });
}

void WriteBehindThread()
{
    std::size_t notWrittenOut = 0;
    threads::Lock(behind.lock);
    for (;;)
    {
        if (behind.put == behind.taken && !behind.stop)
            WaitForWrite();
        if (behind.put == behind.taken)
            break;
        const QueuedWrite next = behind.queue[behind.taken % queueLength];
        const Handle handle = behind.owner;
        const bool skip = behind.failed;
        const bool emptiedFile = handle == behind.emptiedFile;
        threads::Unlock(behind.lock);
        const bool written = skip || WriteNow(handle, next.data, next.size);
        // A file emptied of what it held is written out to the disk at its close (ext4, XFS and
        // btrfs do so for a file truncated to zero): that write-out is started here, a step at a
        // time as the bytes arrive, rather than all at once from the converter's thread at the
        // close.
        notWrittenOut += next.size;
        if (written && !skip && emptiedFile && notWrittenOut >= writeOutStep)
        {
            StartWriteOut(handle);
            notWrittenOut = 0;
        }
        threads::Lock(behind.lock);
        if (!written)
            behind.failed = true;
        ++behind.taken;
        behind.finished.store(behind.taken, std::memory_order_release);
        threads::WakeAll(behind.emptied);
    }
    threads::Unlock(behind.lock);
}

// With the lock held: starts the writer, once; false when it cannot be had.
bool StartWriteBehind()
{
    if (behind.running)
        return true;
    if (behind.unavailable)
        return false;
    Processors();
    behind.running = threads::Start(behind.thread, WriteBehindThread);
    behind.unavailable = !behind.running;
    return behind.running;
}

// With the lock held, before the program waits for the writer: wakes it for what is queued.
void Nudge()
{
    if (behind.put != behind.taken)
        threads::WakeOne(behind.filled);
}

// With the lock held: waits until the writer has finished with every write queued.
void WaitForQueue()
{
    Nudge();
    while (behind.taken != behind.put)
        threads::Wait(behind.emptied, behind.lock);
}

// With the lock held, the queue empty: true when a write of handle failed and the program was
// not told yet; it counts as told from now on.
bool TellFailure(Handle handle)
{
    if (behind.owner != handle || !behind.failed || behind.told)
        return false;
    behind.told = true;
    return true;
}

// Read-ahead: one regular file at a time (the owner) has its next block read on a thread of its
// own while the program works on the one before, so that the system's copy of the bytes runs
// beside the conversion. Only regular files: what they give does not depend on when they are read,
// whereas a pipe or a terminal read early could wait for bytes the program would never ask for.
// The thread holds one block: asked for (`asked`), it reads into it and sets `finished`; the
// next ReadBlock of the owner takes it and hands over the caller's block for the read after.
// Everything the two threads share is under `lock`; the held block's bytes are the reader's
// from `asked` until `finished`.
constexpr std::size_t readAheadMinimum = 64 * 1024;

struct ReadAhead
{
    threads::Mutex lock;
    threads::Condition wake; // a read was asked for, or stop was set
    threads::Condition done; // the read asked for finished
    threads::Thread thread;
    Handle owner = invalidHandle;
    char* block = nullptr; // the block held: being read into, read, or idle
    std::size_t front = 0;
    std::size_t size = 0;
    char stopByte = 0;
    long long result = 0;
    std::size_t stopAt = 0; // where the first stopByte of the bytes read lies
    bool asked = false;
    bool finished = false;
    bool running = false;
    bool unavailable = false; // no thread could be had: every read is done when asked for
    bool stop = false;
};
ReadAhead ahead;

void ReadAheadThread()
{
    threads::Lock(ahead.lock);
    for (;;)
    {
        while (!(ahead.asked && !ahead.finished) && !ahead.stop)
            threads::Wait(ahead.wake, ahead.lock);
        if (ahead.stop)
            break;
        const Handle handle = ahead.owner;
        char* const into = ahead.block + ahead.front;
        const std::size_t size = ahead.size;
        const char stopByte = ahead.stopByte;
        threads::Unlock(ahead.lock);
        const long long got = Read(handle, into, size);
        const std::size_t stopAt = FirstOf(into, got, stopByte);
        threads::Lock(ahead.lock);
        ahead.result = got;
        ahead.stopAt = stopAt;
        ahead.finished = true;
        threads::WakeOne(ahead.done);
    }
    threads::Unlock(ahead.lock);
}

// With ahead.lock held: waits until no read is going.
void WaitForReadAhead()
{
    while (ahead.asked && !ahead.finished)
        threads::Wait(ahead.done, ahead.lock);
}

// With ahead.lock held: makes handle the owner with a block of its own, and starts the reader
// once; false when a block or the thread cannot be had.
bool ClaimReadAhead(Handle handle, std::size_t front, std::size_t size, char stopByte)
{
    if (ahead.unavailable)
        return false;
    char* const block = static_cast<char*>(Allocate(front + size + readSlack));
    if (block == nullptr)
        return false;
    std::memset(block + front + size, 0, readSlack);
    if (!ahead.running)
    {
        ahead.running = threads::Start(ahead.thread, ReadAheadThread);
        if (!ahead.running)
        {
            ahead.unavailable = true;
            Release(block);
            return false;
        }
    }
    ahead.owner = handle;
    ahead.block = block;
    ahead.front = front;
    ahead.size = size;
    ahead.stopByte = stopByte;
    ahead.asked = ahead.finished = false;
    return true;
}

// Shared work: helper threads, started when first needed, that take parts of a ShareWork beside
// the calling thread. A call is published as a new value of `call`: a count of calls, how many
// parts it has and the next part no thread has taken yet. Every thread, the caller too once its
// part 0 is done, takes the next part by raising that number (a compare-and-swap that fails once
// the count has moved on), so that a part a helper has not taken when the caller is free is the
// caller's: a helper kept off the processors delays no call it has not begun. Each part taken is
// counted in `done` when finished (a release each, an acquire when the caller sees them all).
// Between calls a helper first watches `call` for a while (the converter shares out a run of
// lines every few tens of microseconds, and a wake-up from sleep costs more than that), then
// sleeps on `wake`. The caller changes `work` and `context` only while no part runs.
using policy::maximumHelpers;

// `call`: the count of calls above 16 bits, the parts in bits 8 to 15, the next part below.
constexpr unsigned callShift = 16;
constexpr std::uint64_t CallCount(std::uint64_t call) { return call >> callShift; }
constexpr unsigned CallParts(std::uint64_t call) { return static_cast<unsigned>(call >> 8) & 0xFF; }
constexpr unsigned NextPart(std::uint64_t call) { return static_cast<unsigned>(call) & 0xFF; }

struct Helpers
{
    threads::Mutex lock;
    threads::Condition wake;     // a call was published, or stop was set
    threads::Condition finished; // a helper finished the last part of a call
    threads::Thread thread[maximumHelpers];
    // The count of the last call each helper is not to take part in: the one before it started.
    std::uint64_t startedAfter[maximumHelpers] = {};
    unsigned started = 0;
    unsigned sleeping = 0;    // helpers asleep on `wake`
    bool unavailable = false; // a helper could not be started: no more are tried
    bool stop = false;
    std::atomic<std::uint64_t> call{0};
    std::atomic<unsigned> done{0};
    void (*work)(void*, unsigned) = nullptr;
    void* context = nullptr;
#if !defined(NDEBUG)
    std::atomic<unsigned> working{0}; // parts being run by helpers: none while work changes
#endif
};
Helpers helpers;

// With behind.lock held: waits until the writer has finished with `count` writes. The program
// watches first: a writer that bounds the run finishes a block every few tens of microseconds,
// and waking a program asleep costs the writer a system call and the switch of a processor for
// every block (a sixth of the time of two bare threads handing 128 KiB blocks to a tmpfs);
// watched, its wake finds no one waiting.
void WaitUntilTaken(unsigned long long count)
{
    if (behind.taken >= count)
        return;
    Nudge();
    WatchThenWait(
        behind.watchWriter, behind.emptied, [count] { return behind.finished.load(std::memory_order_acquire) >= count; },
        [count] { return behind.taken >= count; });
}

// Takes and runs the parts left of the call counted `count`, from `seen` (a value of `call`), until
// none is left or a later call is published: how many it ran. `seen` ends as the last value read.
unsigned TakeParts(std::uint64_t count, std::uint64_t& seen)
{
    unsigned ran = 0;
    while (CallCount(seen) == count && NextPart(seen) < CallParts(seen))
    {
        if (!helpers.call.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel, std::memory_order_acquire))
            continue;
        const unsigned part = NextPart(seen);
        const unsigned parts = CallParts(seen);
        assert(part > 0 && part < parts);
#if !defined(NDEBUG)
        helpers.working.fetch_add(1, std::memory_order_relaxed);
#endif
        helpers.work(helpers.context, part);
#if !defined(NDEBUG)
        helpers.working.fetch_sub(1, std::memory_order_release);
#endif
        ++ran;
        const unsigned doneBefore = helpers.done.fetch_add(1, std::memory_order_acq_rel);
        assert(doneBefore < parts - 1);
        if (doneBefore + 1 == parts - 1)
        {
            threads::Lock(helpers.lock);
            threads::WakeOne(helpers.finished);
            threads::Unlock(helpers.lock);
        }
        seen = helpers.call.load(std::memory_order_acquire);
    }
    return ran;
}

void HelperThread(unsigned index)
{
    std::uint64_t finishedCount = helpers.startedAfter[index];
    for (;;)
    {
        std::uint64_t now = helpers.call.load(std::memory_order_acquire);
        if (policy::WatchFirst(Processors(), true))
            Watch([&] { return CallCount(now = helpers.call.load(std::memory_order_acquire)) != finishedCount; });
        if (CallCount(now) == finishedCount)
        {
            threads::Lock(helpers.lock);
            ++helpers.sleeping;
            while (CallCount(helpers.call.load(std::memory_order_acquire)) == finishedCount && !helpers.stop)
                threads::Wait(helpers.wake, helpers.lock);
            --helpers.sleeping;
            const bool stop = helpers.stop;
            threads::Unlock(helpers.lock);
            if (stop)
                return;
            now = helpers.call.load(std::memory_order_acquire);
        }
        const std::uint64_t count = CallCount(now);
        TakeParts(count, now);
        // Nothing is left of that call (or a later one came, which the next turn takes).
        finishedCount = count;
    }
}

template <unsigned index>
void Helper()
{
    HelperThread(index);
}
constexpr void (*helperBodies[maximumHelpers])() = {Helper<0>, Helper<1>, Helper<2>, Helper<3>, Helper<4>};

// With helpers.lock held: starts helpers until `wanted` run (at most maximumHelpers), unless one
// could not be had before; how many run.
unsigned StartHelpers(unsigned wanted)
{
    if (wanted > maximumHelpers)
        wanted = maximumHelpers;
    while (!helpers.unavailable && helpers.started < wanted)
    {
        helpers.startedAfter[helpers.started] = CallCount(helpers.call.load(std::memory_order_relaxed));
        if (!threads::Start(helpers.thread[helpers.started], helperBodies[helpers.started]))
            helpers.unavailable = true;
        else
            ++helpers.started;
    }
    return helpers.started;
}

void StopHelpers()
{
    threads::Lock(helpers.lock);
    helpers.stop = true;
    threads::WakeAll(helpers.wake);
    const unsigned started = helpers.started;
    threads::Unlock(helpers.lock);
    for (unsigned i = 0; i < started; ++i)
        threads::Join(helpers.thread[i]);
    threads::Lock(helpers.lock);
    helpers.started = 0;
    threads::Unlock(helpers.lock);
}
} // namespace

namespace
{
// Whether runs are shared, and in how many parts (policy.h): the caller's thread alone keeps it.
// Known at the first query, or when a test asks for a number of parts (ShareAtMost).
policy::CSharing sharing{1};
bool sharingKnown = false;

// The last read made when asked for (not read ahead): of which file, and when it returned.
Handle lastAskedRead = invalidHandle;
std::uint64_t lastAskedReadEnd = 0;

// Counts a read made when asked for, from start to end, in the sharing's input rule: the time the
// caller worked since the read of the same file before, and the time it waited in this one.
void CountAskedRead(Handle handle, std::uint64_t start, std::uint64_t end)
{
    if (handle == lastAskedRead)
        sharing.CountRead(end - start, start - lastAskedReadEnd);
    lastAskedRead = handle;
    lastAskedReadEnd = end;
}

// Counts a block about to be filled again, and whether the caller waited for the writer first.
void CountWriterWait(bool waited) { sharing.CountBlock(waited); }
} // namespace

unsigned SharedParts()
{
    if (!sharingKnown)
    {
        sharing = policy::CSharing(policy::MostParts(Processors()));
        sharingKnown = true;
    }
    return sharing.Parts();
}

void ShareAtMost(unsigned parts)
{
    sharing = policy::CSharing(parts);
    sharingKnown = true;
}

void ShareWork(unsigned parts, void (*work)(void*, unsigned), void* context)
{
    threads::Lock(helpers.lock);
    const unsigned before = helpers.started;
    const unsigned running = parts > 1 ? StartHelpers(parts - 1) : 0;
    const bool allWatching = running == before && helpers.sleeping == 0;
    if (running == 0 || parts > 0xFF)
    {
        threads::Unlock(helpers.lock);
        for (unsigned part = 0; part < parts; ++part)
            work(context, part);
        return;
    }
#if !defined(NDEBUG)
    assert(helpers.working.load(std::memory_order_acquire) == 0);
#endif
    helpers.work = work;
    helpers.context = context;
    helpers.done.store(0, std::memory_order_relaxed);
    const std::uint64_t count = CallCount(helpers.call.load(std::memory_order_relaxed)) + 1;
    std::uint64_t seen = count << callShift | std::uint64_t{parts} << 8 | 1;
    helpers.call.store(seen, std::memory_order_release);
    threads::WakeAll(helpers.wake);
    threads::Unlock(helpers.lock);
    work(context, 0);
    seen = helpers.call.load(std::memory_order_acquire);
    const unsigned ran = TakeParts(count, seen);
    const auto allDone = [parts] { return helpers.done.load(std::memory_order_acquire) == parts - 1; };
    if (!(policy::WatchFirst(Processors(), true) && Watch(allDone)))
    {
        threads::Lock(helpers.lock);
        while (!allDone())
            threads::Wait(helpers.finished, helpers.lock);
        threads::Unlock(helpers.lock);
    }
    sharing.CountCall(parts, running, ran, allWatching);
}

long long ReadBlock(Handle handle, char*& block, std::size_t front, std::size_t size, char stop, std::size_t& stopAt)
{
    threads::Lock(ahead.lock);
    if (ahead.owner == handle && ahead.asked)
    {
        WaitForReadAhead();
        const long long got = ahead.result;
        stopAt = ahead.stopAt;
        char* const ready = ahead.block;
        // The caller's block is free now: the bytes after these go into it, unless the file
        // ended or failed here.
        ahead.block = block;
        ahead.finished = false;
        ahead.asked = got > 0;
        if (ahead.asked)
            threads::WakeOne(ahead.wake);
        threads::Unlock(ahead.lock);
        block = ready;
        return got;
    }
    // A file that one block holds (a layout, say) has nothing to read ahead.
    const bool claimed = ahead.owner == invalidHandle && size >= readAheadMinimum && WorthReadingAhead(handle, size) &&
                         ClaimReadAhead(handle, front, size, stop);
    threads::Unlock(ahead.lock);
    if (!claimed)
    {
        // A read that may wait long (a pipe, a terminal) leaves nothing queued unwritten meanwhile.
        threads::Lock(behind.lock);
        Nudge();
        threads::Unlock(behind.lock);
    }
    const std::uint64_t start = claimed ? 0 : threads::Microseconds();
    const long long got = Read(handle, block + front, size);
    if (!claimed)
        CountAskedRead(handle, start, threads::Microseconds());
    if (claimed && got > 0)
    {
        threads::Lock(ahead.lock);
        ahead.asked = true;
        threads::WakeOne(ahead.wake);
        threads::Unlock(ahead.lock);
    }
    stopAt = FirstOf(block + front, got, stop);
    return got;
}

bool Write(Handle handle, const char* data, std::size_t size)
{
    threads::Lock(behind.lock);
    // The writer passes to another file only once its queue is empty and no failure waits to be
    // told.
    if (behind.owner != handle && behind.running)
    {
        WaitForQueue();
        if (!behind.failed || behind.told)
        {
            behind.owner = invalidHandle;
            behind.failed = behind.told = false;
        }
    }
    if (behind.owner == handle && behind.failed)
    {
        WaitForQueue();
        behind.told = true;
        threads::Unlock(behind.lock);
        return false;
    }
    const bool claimable = behind.owner == handle || behind.owner == invalidHandle;
    if (size < writeBehindMinimum || !claimable || !StartWriteBehind())
    {
        // Straight to the file, after what is queued for it.
        if (behind.owner == handle)
            WaitForQueue();
        const bool failedBefore = TellFailure(handle);
        threads::Unlock(behind.lock);
        return !failedBefore && WriteNow(handle, data, size);
    }
    behind.owner = handle;
    // The writer finishes with every write it takes, also after a failure (it drops the rest).
    if (behind.put - behind.taken == queueLength)
        WaitUntilTaken(behind.put - queueLength + 1);
    if (behind.failed)
    {
        WaitForQueue();
        behind.told = true;
        threads::Unlock(behind.lock);
        return false;
    }
    behind.queue[behind.put % queueLength] = {data, size};
    ++behind.put;
    assert(behind.put - behind.taken <= queueLength);
    behind.queued.store(behind.put, std::memory_order_release);
    if (behind.put - behind.taken >= handOff)
        threads::WakeOne(behind.filled);
    threads::Unlock(behind.lock);
    return true;
}

void WaitUntilUnused(Handle handle, const char* from, const char* to)
{
    threads::Lock(behind.lock);
    if (behind.owner == handle)
    {
        // Writes are finished with in order: wait past the last queued one that reads the range.
        unsigned long long last = behind.taken;
        for (unsigned long long i = behind.taken; i != behind.put; ++i)
        {
            const QueuedWrite& queued = behind.queue[i % queueLength];
            if (queued.data < to && from < queued.data + queued.size)
                last = i + 1;
        }
        CountWriterWait(behind.taken < last);
        WaitUntilTaken(last);
    }
    threads::Unlock(behind.lock);
}

bool WaitForWrites(Handle handle)
{
    threads::Lock(behind.lock);
    if (behind.owner == handle)
        WaitForQueue();
    const bool worked = !TellFailure(handle);
    threads::Unlock(behind.lock);
    return worked;
}

void MarkEmptied(Handle handle)
{
    threads::Lock(behind.lock);
    behind.emptiedFile = handle;
    threads::Unlock(behind.lock);
}

bool FinishHandle(Handle handle)
{
    threads::Lock(ahead.lock);
    if (ahead.owner == handle)
    {
        WaitForReadAhead();
        Release(ahead.block);
        ahead.block = nullptr;
        ahead.owner = invalidHandle;
        ahead.asked = ahead.finished = false;
    }
    threads::Unlock(ahead.lock);
    const bool written = WaitForWrites(handle);
    threads::Lock(behind.lock);
    if (behind.owner == handle)
    {
        behind.owner = invalidHandle;
        behind.failed = behind.told = false;
    }
    if (behind.emptiedFile == handle)
        behind.emptiedFile = invalidHandle;
    threads::Unlock(behind.lock);
    return written;
}

void FinishThreads()
{
    StopHelpers();
    // What the writer holds is written before the process ends, and the writer ends first.
    threads::Lock(behind.lock);
    const bool running = behind.running;
    WaitForQueue();
    behind.stop = true;
    threads::WakeOne(behind.filled);
    threads::Unlock(behind.lock);
    if (running)
        threads::Join(behind.thread);
    // A read going ahead is let finish (a regular file's read ends), and the reader ends too.
    threads::Lock(ahead.lock);
    const bool reading = ahead.running;
    WaitForReadAhead();
    ahead.stop = true;
    threads::WakeOne(ahead.wake);
    threads::Unlock(ahead.lock);
    if (reading)
        threads::Join(ahead.thread);
}
} // namespace os
