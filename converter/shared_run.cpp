// Runs of whole lines shared among threads (shared_run.h).
#include "shared_run.h"

#include "../platform/check.h"

#include "../platform/guard.h"

#include <cstring>

namespace
{
// A run of fewer bytes than this goes on one thread: the sharing would cost more than it saves
// (a sixth of it is a few microseconds of work, about a helper's wake-up).
// Measured 2027-01-02, 7 CPUs, 31-61 rounds: 4 or 32 KiB within 2.4 %, 64 KiB 1.25 x (narrow).
constexpr std::size_t leastSharedRun = 16 * 1024;
// The least output rate learned, per 1,024 bytes of lines: a run of lines that all stopped at
// once gives none, and the aim would pass the lines waiting anyway. On the long shape (30 a KiB)
// 16 and 256 were within 2.9 % on tmpfs, /dev/null and ext4: 2027-01-02, 7 CPUs, 41 rounds.
constexpr std::size_t leastOutputPerKiB = 64;
// Guard bytes after the record buffer's slack and after each scratch buffer's: a cache line.
constexpr std::size_t scratchGuard = 64;
// Each scratch buffer starts on a 64-byte line, as the destination's blocks do.
constexpr std::size_t OnLine(std::size_t size) { return (size + 63) / 64 * 64; }

// The records' bytes per 1,024 bytes of lines that hold every field and no more, no quote and no
// space: the first estimate (lines longer give less, quotes more, and the next run learns it).
std::size_t PlainOutputPerKiB(const FieldLayout& layout)
{
    const unsigned long long perLine = layout.reach + 3ULL * static_cast<unsigned long long>(layout.count) + 1;
    return static_cast<std::size_t>(perLine * 1024 / (layout.reach + 1) + 1);
}

struct RunParts
{
    const FieldLayout* layout;
    const char* slice[mostRunParts + 1]; // part k takes slice[k] to slice[k + 1]
    char* write[mostRunParts];
    char* blockEnd[mostRunParts];
    LinesDone done[mostRunParts];
};

// Copies a part's records after the records before them, in whole steps (wide_access.h: the reach
// past both ends lies in the slack after the scratch buffer's room and the destination's block).
void CopyRecords(char* to, const char* from, std::size_t size)
{
    for (std::size_t at = 0; at < size; at += recordsCopyStep)
        std::memcpy(to + at, from + at, recordsCopyStep);
}

void WriteRunPart(void* context, unsigned part)
{
    RunParts& run = *static_cast<RunParts*>(context);
    run.done[part] = run.layout->writeLines(run.slice[part], static_cast<std::size_t>(run.slice[part + 1] - run.slice[part]),
                                            run.write[part], run.blockEnd[part], *run.layout);
}

// Cuts the first `aim` bytes of the pending lines into at most `parts` slices that end at line
// ends (the last one past aim, to the end of its line); how many slices there are.
unsigned CutSlices(RunParts& run, const char* text, std::size_t pending, std::size_t aim, unsigned parts)
{
    const char* const end = text + pending;
    run.slice[0] = text;
    unsigned count = 0;
    while (count < parts && run.slice[count] < end)
    {
        const char* from = text + aim * (count + 1) / parts - 1;
        if (from < run.slice[count])
            from = run.slice[count];
        const char* const newline = static_cast<const char*>(std::memchr(from, lineFeed, static_cast<std::size_t>(end - from)));
        run.slice[++count] = newline != nullptr ? newline + 1 : end;
    }
    return count;
}
#if defined(TARVELON_CHECKS)
// The builds with assertions check every shared run against one thread: within the block's room,
// and the same records for the lines it took as one run of them on one thread gives (with room to
// spare: one thread stops a record's longest size before the room's end, where a part's records
// copied on need only fit).
char oneThread[1 + 2 * writeBlockSize + lineSpaceSlack];
void CheckAgainstOneThread(const char* text, const char* space, const char* blockEnd, const LinesDone& done, const FieldLayout& layout)
{
    INVARIANT(done.write >= space && done.write <= blockEnd);
    const std::size_t room = static_cast<std::size_t>(blockEnd - space);
    INVARIANT(room <= writeBlockSize);
    char* const into = oneThread + 1;
    const LinesDone alone = layout.writeLines(text, done.consumed, into, into + 2 * writeBlockSize, layout);
    INVARIANT(alone.consumed == done.consumed);
    INVARIANT(alone.write - into == done.write - space);
    INVARIANT(std::memcmp(into, space, static_cast<std::size_t>(done.write - space)) == 0);
    static_cast<void>(alone);
}
#endif
} // namespace

std::size_t PlanSharedRuns(SharedRuns& shares, unsigned parts, const FieldLayout& layout, std::size_t after)
{
    shares = SharedRuns{};
    if (parts < 2 || layout.count == 0 || layout.reach == 0)
        return 0;
    shares.parts = parts < mostRunParts ? parts : mostRunParts;
    shares.scratchRoom = 2 * writeBlockSize / shares.parts;
    shares.scratchUsed = 1 + shares.scratchRoom + ScratchSlack(shares.scratchRoom);
    shares.scratchStride = OnLine(shares.scratchUsed + scratchGuard);
    shares.scratchOffset = OnLine(after + scratchGuard);
    shares.outputPerKiB = PlainOutputPerKiB(layout);
    return shares.scratchOffset - after + (shares.parts - 1) * shares.scratchStride;
}

void PlaceSharedRuns(SharedRuns& shares, char* block, std::size_t after)
{
    if (shares.parts < 2)
        return;
    shares.scratch = block + shares.scratchOffset;
    GuardBytes(Guard::recordBuffer, block + after, shares.scratchOffset - after);
    for (unsigned part = 1; part < shares.parts; ++part)
        GuardBytes(Guard::scratchBuffer, shares.scratch + (part - 1) * shares.scratchStride + shares.scratchUsed, shares.scratchStride - shares.scratchUsed);
}

std::size_t SharedRunAim(std::size_t pending, std::size_t room, const SharedRuns& shares)
{
    if (shares.parts < 2 || pending < leastSharedRun)
        return 0;
    // The whole room: a last slice whose records do not fit is dropped, and made by the next run.
    const std::size_t aim = room * 1024 / shares.outputPerKiB;
    if (aim < leastSharedRun)
        return 0;
    return aim < pending ? aim : pending;
}

LinesDone WriteSharedRun(const char* text, std::size_t pending, std::size_t aim, char* space, char* blockEnd,
                         const FieldLayout& layout, const SharedRuns& shares, platform::CHelpers& helpers)
{
    RunParts run;
    run.layout = &layout;
    const unsigned parts = CutSlices(run, text, pending, aim, shares.parts);
    run.write[0] = space;
    run.blockEnd[0] = blockEnd;
    for (unsigned part = 1; part < parts; ++part)
    {
        run.write[part] = shares.scratch + (part - 1) * shares.scratchStride + 1;
        run.blockEnd[part] = run.write[part] + shares.scratchRoom;
    }
    helpers.Share(parts, WriteRunPart, &run);
    LinesDone done = run.done[0];
    for (unsigned part = 1; part < parts && run.slice[0] + done.consumed == run.slice[part]; ++part)
    {
        const std::size_t size = static_cast<std::size_t>(run.done[part].write - run.write[part]);
        if (run.done[part].consumed == 0 || size >= static_cast<std::size_t>(blockEnd - done.write))
            break;
        CopyRecords(done.write, run.write[part], size);
        done.write += size;
        done.consumed += run.done[part].consumed;
    }
#if defined(TARVELON_CHECKS)
    CheckAgainstOneThread(text, space, blockEnd, done, layout);
#endif
    return done;
}

void LearnOutputRate(SharedRuns& shares, std::size_t output, std::size_t consumed)
{
    const std::size_t perKiB = output * 1024 / consumed;
    shares.outputPerKiB = perKiB > leastOutputPerKiB ? perKiB : leastOutputPerKiB;
}
