// The calls of overlap.h for the back ends that have threads (posix/, win32/): read-ahead,
// write-behind and shared work (platform/engine/), over the primitives of threads.h, so that the
// ThreadSanitizer build of the POSIX program checks the logic the Windows program runs. An open
// file's FileWork holds its read-ahead and write-behind, a conversion's Sharing its helpers; each
// is allocated when its owner starts it and released when its owner ends it. When runs are
// shared and when threads watch is the policy's (policy/).
#include "async.h"

#include "engine/read_ahead.h"
#include "engine/shared_work.h"
#include "engine/write_behind.h"

#include <new>

namespace os
{
struct FileWork
{
    explicit FileWork(Handle handle) : ahead(handle), behind(handle) {}

    // Counts a read made when asked for (not read ahead), from start to end, in the input rule of
    // the sharing it paces: the time the caller worked since the file's read before, and the time
    // it waited in this one.
    void CountAskedRead(std::uint64_t start, std::uint64_t end)
    {
        if (paced != nullptr && askedBefore)
            paced->CountRead(end - start, start - lastAskedReadEnd);
        askedBefore = true;
        lastAskedReadEnd = end;
    }

    CReadAhead ahead;
    CWriteBehind behind;
    policy::CSharing* paced = nullptr; // the sharing whose input rule the reads count in
    bool askedBefore = false;          // a read was made when asked for, ending at lastAskedReadEnd
    std::uint64_t lastAskedReadEnd = 0;
};

struct Sharing
{
    CSharedWork shared;
};

namespace
{
// An object of the engine's in a block of the heap (Allocate, not counted by the fault layer);
// null when there is none.
template <class Object, class... Arguments>
Object* Make(Arguments... arguments)
{
    void* const block = Allocate(sizeof(Object));
    return block == nullptr ? nullptr : new (block) Object(arguments...);
}

template <class Object>
void Unmake(Object* object)
{
    object->~Object();
    Release(object);
}
} // namespace

FileWork* StartFileWork(Handle handle) { return Make<FileWork>(handle); }

bool EndFileWork(FileWork* work)
{
    if (work == nullptr)
        return true;
    work->ahead.Finish();
    const bool written = work->behind.Finish();
    Unmake(work);
    return written;
}

bool Empty(FileWork* work, Handle handle)
{
    const bool writtenOut = work != nullptr && WrittenOutWhenEmptied(handle);
    if (!Truncate(handle))
        return false;
    if (writtenOut)
        work->behind.MarkEmptied();
    return true;
}

long long ReadBlock(FileWork* work, Handle handle, char*& block, std::size_t front, std::size_t size, char stop, std::size_t& stopAt)
{
    long long got = 0;
    if (work != nullptr && work->ahead.Serve(block, got, stopAt))
        return got;
    const bool claimed = work != nullptr && work->ahead.Claim(front, size, stop);
    const std::uint64_t start = claimed ? 0 : threads::Microseconds();
    got = Read(handle, block + front, size);
    if (claimed)
        work->ahead.Ask(got);
    else if (work != nullptr)
        work->CountAskedRead(start, threads::Microseconds());
    stopAt = FirstOf(block + front, got, stop);
    return got;
}

bool WriteBlock(FileWork* work, Handle handle, const char* data, std::size_t size)
{
    return work != nullptr ? work->behind.Write(data, size) : Write(handle, data, size);
}

void WaitUntilUnused(FileWork* work, const char* from, const char* to)
{
    if (work != nullptr)
        work->behind.WaitUntilUnused(from, to);
}

bool WaitForWrites(FileWork* work) { return work == nullptr || work->behind.WaitForWrites(); }

Sharing* StartSharing() { return Make<Sharing>(); }

void EndSharing(Sharing* sharing)
{
    if (sharing == nullptr)
        return;
    sharing->shared.Stop();
    Unmake(sharing);
}

unsigned SharedParts(Sharing* sharing) { return sharing != nullptr ? sharing->shared.Parts() : 1; }

void ShareAtMost(Sharing* sharing, unsigned parts)
{
    if (sharing != nullptr)
        sharing->shared.ShareAtMost(parts);
}

void ShareWork(Sharing* sharing, unsigned parts, void (*work)(void*, unsigned), void* context)
{
    if (sharing != nullptr)
        sharing->shared.Share(parts, work, context);
    else
        RunInTurn(parts, work, context);
}

void PaceSharing(FileWork* work, Sharing* sharing)
{
    if (work != nullptr)
        work->paced = sharing != nullptr ? &sharing->shared.Policy() : nullptr;
}
} // namespace os
