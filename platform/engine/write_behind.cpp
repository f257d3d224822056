// Write-behind (write_behind.h).
#include "write_behind.h"

#include "../check.h"

#include "watch.h"


namespace os
{
namespace
{
// How much of a file emptied of what it held is written before its write-out to the disk is
// started (see WriteQueue): a step of the read block's size, so that the disk's write-out keeps
// pace with reading without a system call for every block written. (With it the close of an
// existing 172 MB output took 0.05 ms instead of 29; over an existing ext4 file 256 KiB steps
// took 1.06-1.17 x as long, 4 MiB 0.97-1.00 x: 2027-01-02, 7 CPUs, 31-61 rounds, two sets.)
constexpr std::size_t writeOutStep = 1024 * 1024;
} // namespace

void CWriteBehind::Run(void* self) { static_cast<CWriteBehind*>(self)->WriteQueue(); }

void CWriteBehind::WriteQueue()
{
    std::size_t notWrittenOut = 0;
    threads::Lock(lock);
    for (;;)
    {
        // Each write queued wakes the writer (see Write).
        while (put == taken && !stop)
            threads::Wait(filled, lock);
        if (put == taken)
            break;
        const QueuedWrite next = queue[taken % queueLength];
        const bool skip = failed;
        const bool isEmptied = startWriteOut;
        threads::Unlock(lock);
        const bool written = skip || os::Write(handle, next.data, next.size);
        // A file emptied of what it held is written out to the disk at its close (ext4, XFS and
        // btrfs do so for a file truncated to zero): that write-out is started here, a step at a
        // time as the bytes arrive, rather than all at once from the converter's thread at the
        // close.
        notWrittenOut += next.size;
        if (written && !skip && isEmptied && notWrittenOut >= writeOutStep)
        {
            StartWriteOut(handle);
            notWrittenOut = 0;
        }
        threads::Lock(lock);
        if (!written)
            failed = true;
        ++taken;
        finished.store(taken, std::memory_order_release);
        threads::WakeAll(emptied);
    }
    threads::Unlock(lock);
}

// With the lock held: starts the writer, once; false when it cannot be had.
bool CWriteBehind::StartThread()
{
    if (running)
        return true;
    if (unavailable)
        return false;
    processors = ProcessorCount();
    running = threads::Start(thread, Run, this);
    unavailable = !running;
    return running;
}

// With the lock held: waits until the writer has finished with every write queued.
void CWriteBehind::WaitForQueue()
{
    while (taken != put)
        threads::Wait(emptied, lock);
}

// With the lock held: waits until the writer has finished with `count` writes. The program
// watches first: a writer that bounds the run finishes a block every few tens of microseconds,
// and waking a program asleep costs the writer a system call and the switch of a processor for
// every block (a sixth of the time of two bare threads handing 128 KiB blocks to a tmpfs);
// watched, its wake finds no one waiting.
void CWriteBehind::WaitUntilTaken(unsigned long long count)
{
    if (taken >= count)
        return;
    WatchThenWait(
        processors, watchWriter, lock, emptied, [this, count] { return finished.load(std::memory_order_acquire) >= count; },
        [this, count] { return taken >= count; });
}

// With the lock held, the queue empty: true when a write failed and the program was not told yet;
// it counts as told from now on.
bool CWriteBehind::TellFailure()
{
    if (!failed || told)
        return false;
    told = true;
    return true;
}

bool CWriteBehind::Write(const char* data, std::size_t size)
{
    threads::Lock(lock);
    if (failed)
    {
        WaitForQueue();
        told = true;
        threads::Unlock(lock);
        return false;
    }
    if (size < writeBehindMinimum || !StartThread())
    {
        // Straight to the file, after what is queued for it.
        WaitForQueue();
        const bool failedBefore = TellFailure();
        threads::Unlock(lock);
        return !failedBefore && os::Write(handle, data, size);
    }
    INVARIANT(put - taken < queueLength);
    queue[put % queueLength] = {data, size};
    ++put;
    threads::WakeOne(filled);
    threads::Unlock(lock);
    return true;
}

void CWriteBehind::WaitUntilUnused(const char* from, const char* to)
{
    threads::Lock(lock);
    // Writes are finished with in order: wait past the last queued one that reads the range.
    unsigned long long last = taken;
    for (unsigned long long i = taken; i != put; ++i)
    {
        const QueuedWrite& write = queue[i % queueLength];
        if (write.data < to && from < write.data + write.size)
            last = i + 1;
    }
    WaitUntilTaken(last);
    threads::Unlock(lock);
}

bool CWriteBehind::WaitForWrites()
{
    threads::Lock(lock);
    WaitForQueue();
    const bool worked = !TellFailure();
    threads::Unlock(lock);
    return worked;
}

void CWriteBehind::MarkEmptied()
{
    threads::Lock(lock);
    startWriteOut = true;
    threads::Unlock(lock);
}

bool CWriteBehind::Finish()
{
    // What the writer holds is written before the file closes, and the writer ends first.
    threads::Lock(lock);
    WaitForQueue();
    const bool worked = !TellFailure();
    const bool wasRunning = running;
    stop = true;
    threads::WakeOne(filled);
    threads::Unlock(lock);
    if (wasRunning)
        threads::Join(thread);
    running = false;
    return worked;
}
} // namespace os
