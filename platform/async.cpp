// The calls of overlap.h for the back ends that have threads (posix/, win32/): read-ahead,
// write-behind and shared work (platform/engine/), one engine whose parts each own their state,
// over the primitives of threads.h, so that the ThreadSanitizer build of the POSIX program checks
// the logic the Windows program runs. When runs are shared and when threads watch is the
// policy's (policy/).
#include "async.h"

#include "engine/read_ahead.h"
#include "engine/shared_work.h"
#include "engine/watch.h"
#include "engine/write_behind.h"

#include <atomic>

namespace os
{
namespace
{
struct CEngine
{
    CReadAhead ahead;
    CWriteBehind behind;
    CSharedWork shared;
    // The last read made when asked for (not read ahead): of which file, and when it returned.
    Handle lastAskedRead = invalidHandle;
    std::uint64_t lastAskedReadEnd = 0;
};
CEngine engine;

std::atomic<unsigned> processorsKnown{0};

// Counts a read made when asked for, from start to end, in the sharing's input rule: the time the
// caller worked since the read of the same file before, and the time it waited in this one.
void CountAskedRead(Handle handle, std::uint64_t start, std::uint64_t end)
{
    if (handle == engine.lastAskedRead)
        engine.shared.Policy().CountRead(end - start, start - engine.lastAskedReadEnd);
    engine.lastAskedRead = handle;
    engine.lastAskedReadEnd = end;
}
} // namespace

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

long long ReadBlock(Handle handle, char*& block, std::size_t front, std::size_t size, char stop, std::size_t& stopAt)
{
    long long got = 0;
    if (engine.ahead.Serve(handle, block, got, stopAt))
        return got;
    const bool claimed = engine.ahead.Claim(handle, front, size, stop);
    const std::uint64_t start = claimed ? 0 : threads::Microseconds();
    got = Read(handle, block + front, size);
    if (claimed)
        engine.ahead.Ask(got);
    else
        CountAskedRead(handle, start, threads::Microseconds());
    stopAt = FirstOf(block + front, got, stop);
    return got;
}

bool Write(Handle handle, const char* data, std::size_t size) { return engine.behind.Write(handle, data, size); }

void WaitUntilUnused(Handle handle, const char* from, const char* to) { engine.behind.WaitUntilUnused(handle, from, to); }

bool WaitForWrites(Handle handle) { return engine.behind.WaitForWrites(handle); }

unsigned SharedParts() { return engine.shared.Parts(); }

void ShareAtMost(unsigned parts) { engine.shared.ShareAtMost(parts); }

void ShareWork(unsigned parts, void (*work)(void*, unsigned), void* context) { engine.shared.Share(parts, work, context); }

void MarkEmptied(Handle handle) { engine.behind.MarkEmptied(handle); }

bool FinishHandle(Handle handle)
{
    engine.ahead.Finish(handle);
    return engine.behind.Finish(handle);
}

void FinishThreads()
{
    engine.shared.Stop();
    engine.behind.Stop();
    engine.ahead.Stop();
}
} // namespace os
