// The conversion run: skip the leading lines, then turn every further line into a CSV record, by
// whichever of three paths fits it: a run of whole lines, a record in place, the record buffer.
#include "../platform/guard.h"
#include "short_fields.h"
#include "stream.h"

#include <cstring>

#if defined(TARVELON_AVX2)
#include <cpuid.h>
#endif

namespace
{
// The status a failed file operation of the run gives: statusUnexpected for a file error; any
// other failure travels up unchanged.
Int FailureStatus(FileResult result)
{
    return result == FileResult::otherFailure ? statusOtherFailure : statusUnexpected;
}

// The portable loop for the common case: every field through WriteField.
char* WriteFieldsPortable(const char* text, char* write, char* limit, const FieldCut* cuts, Int count, LongFieldWriter)
{
    for (Int i = 0; i < count; ++i)
        write = WriteField(write, limit, text + cuts[i].from, text + cuts[i].to);
    return write;
}

// The run of whole lines without SIMD: each line's end searched for, its fields by WriteField.
struct PortableLines
{
    static constexpr bool newlineBits = false;
    // Writes the first field's separator on the byte before the record.
    template <bool, FieldsKind, std::size_t, bool>
    static char* Record(const char* text, char* write, char* limit, const FieldCut* cuts, const FieldCut* end, LongFieldWriter writeLong)
    {
        return WriteFieldsPortable(text, write - 1, limit, cuts, static_cast<Int>(end - cuts), writeLong);
    }
};

[[maybe_unused]] LinesDone WriteWholeLinesPortable(const char* text, std::size_t size, char* write, char* blockEnd, const FieldLayout& layout)
{
    return WriteWholeLines<PortableLines, FieldsKind::someLong, 32, false>(text, size, write, blockEnd, layout);
}

#if defined(TARVELON_AVX2)
// Whether the machine has LZCNT (the extended features' ABM bit), which not every compiler's
// __builtin_cpu_supports can ask: without it the instruction runs as a different one.
bool HasLzcnt()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) != 0 && (ecx & (1u << 5)) != 0;
}
#endif

// Reads the next source line, from the result of the first read of it and the piece it gave: a
// line, or the status that ends the run (statusSuccess at the end of the file). A line found
// whole in the file's buffer is used where it lies (line.stream null); one that arrives in pieces
// is kept in stream as it passes.
Int ReadSourceLine(CStdioFile& source, LineStream& stream, const FieldLayout& layout, char* recordBuffer, TextLine& line,
                   FileResult result, CTextPiece piece, bool& gotLine)
{
    gotLine = false;
    if (result == FileResult::endOfFile)
        return statusSuccess;
    if (result != FileResult::done)
        return FailureStatus(result);
    if (!piece.endsLine)
    {
        const Int kept = KeepStreamedLine(source, stream, layout, recordBuffer, piece);
        if (kept != statusSuccess)
            return kept;
        line = {nullptr, static_cast<std::size_t>(stream.length != 0), &stream};
    }
    else
        line = {piece.data, piece.size, nullptr};
    gotLine = true;
    return statusSuccess;
}

// Passes over skipCount lines (the end of the file counts as a line passed): done, or the failure.
FileResult SkipLines(CStdioFile& source, Int skipCount)
{
    for (Int skipped = 0; skipped < skipCount; ++skipped)
    {
        CTextPiece piece;
        FileResult result;
        do
            result = source.ReadPiece(piece);
        while (result == FileResult::done && !piece.endsLine);
        if (result != FileResult::done)
            return result == FileResult::endOfFile ? FileResult::done : result;
    }
    return FileResult::done;
}

constexpr Int linesBeforeNextRun = 64;

// Runs of whole lines shared among threads (platform::Share): the lines of a run are cut, at
// line ends, into one slice for each thread; the first slice's records go straight into the
// destination's block, each other's into a scratch buffer of its own, and are then copied on after
// the records before them, slice by slice in order, while the slice before went whole into records
// and the block has room for them. A slice that stopped early (a line the run cannot take, no room
// left) ends the run there; the records of slices after it, or of one that no longer fits, are
// dropped and made again by the next run. The run writes no more than the destination's block had
// room for, as a run on one thread does, and the same bytes.
constexpr unsigned mostRunParts = 8;
// A run of fewer bytes than this goes on one thread: the sharing would cost more than it saves.
constexpr std::size_t leastSharedRun = 16 * 1024;
// The fraction of the block's room that a shared run aims to fill, in 1/16ths: the records of its
// last slice are dropped if the estimate of their size falls short.
constexpr std::size_t runAimSixteenths = 15;

// Guard bytes after the record buffer's slack and after each scratch buffer's.
constexpr std::size_t scratchGuard = 64;

struct SharedRuns
{
    unsigned parts = 1;      // 1: every run on this thread
    // parts - 1 scratch buffers, scratchStride bytes apart: the byte before the records, room for
    // twice a part's share of a block (scratchRoom), the slack, guard bytes.
    char* scratch = nullptr;
    std::size_t scratchStride = 0;
    std::size_t scratchRoom = 0;
    // The records' bytes per 1,024 bytes of lines in the run before (PlainOutputPerKiB at first).
    std::size_t outputPerKiB = 0;
};

// The records' bytes per 1,024 bytes of lines that hold every field and no more, no quote and no
// space: the first estimate (lines longer give less, quotes more, and the next run learns it).
[[maybe_unused]] std::size_t PlainOutputPerKiB(const FieldLayout& layout)
{
    const unsigned long long perLine = layout.reach + 3ULL * static_cast<unsigned long long>(layout.count) + 1;
    return static_cast<std::size_t>(perLine * 1024 / (layout.reach + 1) + 1);
}

// Learns the records' bytes per 1,024 bytes of lines from a run that wrote `output` bytes for
// `consumed`.
void LearnOutputRate(SharedRuns& shares, std::size_t output, std::size_t consumed)
{
    const std::size_t perKiB = output * 1024 / consumed;
    shares.outputPerKiB = perKiB > 64 ? perKiB : 64;
}

struct RunParts
{
    const FieldLayout* layout;
    const char* slice[mostRunParts + 1]; // part k takes slice[k] to slice[k + 1]
    char* write[mostRunParts];
    char* blockEnd[mostRunParts];
    LinesDone done[mostRunParts];
};

// Copies a part's records after the records before them, in whole 64-byte steps: up to 63 bytes
// past both ends are read and written, inside the slack after the scratch buffer's records and
// the destination's lent room.
constexpr std::size_t copyStep = 64;
static_assert(copyStep - 1 <= lineSpaceSlack, "a copy's last step passes the slack");
void CopyRecords(char* to, const char* from, std::size_t size)
{
    for (std::size_t at = 0; at < size; at += copyStep)
        std::memcpy(to + at, from + at, copyStep);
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

// How many bytes of the pending lines a shared run takes: 0 where the block's room or the lines
// waiting are too few, and the run goes on one thread.
std::size_t SharedRunAim(std::size_t pending, std::size_t room, const SharedRuns& shares)
{
    if (shares.parts < 2 || pending < leastSharedRun)
        return 0;
    const std::size_t aim = room * runAimSixteenths / 16 * 1024 / shares.outputPerKiB;
    if (aim < leastSharedRun)
        return 0;
    return aim < pending ? aim : pending;
}

// A run shared out (see SharedRuns) over the first `aim` bytes of the pending lines: what it took
// and wrote, as one run on one thread would tell it.
LinesDone WriteSharedRun(const char* text, std::size_t pending, std::size_t aim, char* space, char* blockEnd,
                         const FieldLayout& layout, const SharedRuns& shares)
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
    platform::Share(parts, WriteRunPart, &run);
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
    return done;
}

// Where the destination's block has room, the whole lines waiting in the source's block go in
// one run (WriteWholeLines), as the line-by-line paths would write them, shared among threads
// where it is worth it; the line that stops a run takes those. After a run stopped at once by a
// line too short for the layout, the next few lines take them too.
void WriteRunOfLines(CStdioFile& source, CStdioFile& destination, const FieldLayout& layout, SharedRuns& shares, Int& linesToNextRun)
{
    std::size_t pending = 0;
    const char* const text = source.PendingLines(pending);
    char* blockEnd = nullptr;
    char* const space = destination.LineRoom(blockEnd);
    if (space == nullptr || pending == 0)
        return;
    const std::size_t aim = SharedRunAim(pending, static_cast<std::size_t>(blockEnd - space), shares);
    const LinesDone done = aim > 0 && platform::SharedParts() > 1
                               ? WriteSharedRun(text, pending, aim, space, blockEnd, layout, shares)
                               : layout.writeLines(text, pending, space, blockEnd, layout);
    if (done.consumed > 0)
    {
        source.Consume(done.consumed);
        destination.LinesWritten(done.write);
        if (shares.parts > 1)
            LearnOutputRate(shares, static_cast<std::size_t>(done.write - space), done.consumed);
    }
    else if (done.stoppedAtShortLine)
        linesToNextRun = linesBeforeNextRun;
}

// A line found whole that holds every field whole is formatted straight into the destination's
// block when that has room: false when it cannot be. The first field's separator lands on the
// byte before the record, which is put back.
bool WriteInPlace(const CTextPiece& piece, CStdioFile& destination, const FieldLayout& layout)
{
    if (piece.size < layout.reach)
        return false;
    char* const space = destination.LineSpace(static_cast<std::size_t>(layout.longestRecord));
    if (space == nullptr)
        return false;
    const char before = space[-1];
    char* const end = layout.writeFields(piece.data, space - 1, space + recordTextLimit, layout.cuts, layout.count, layout.writeLong);
    space[-1] = before;
    destination.EndLine(end);
    return true;
}

// Converts every line left, each by the first path that takes it, and gives the status that ends
// the run: statusSuccess at the end of the file.
Int ConvertLines(CStdioFile& source, CStdioFile& destination, const FieldLayout& layout, LineStream& stream, char* recordBuffer,
                 SharedRuns& shares)
{
    // The fast paths need lines written in place, a record that cannot pass the limit, and at
    // least one field.
    const bool wholeRecords = CStdioFile::linesInPlace && layout.count > 0 && layout.recordsAlwaysFit;
    Int linesToNextRun = 0;
    for (;;)
    {
        if (wholeRecords && linesToNextRun-- <= 0)
        {
            linesToNextRun = 0;
            WriteRunOfLines(source, destination, layout, shares, linesToNextRun);
        }
        CTextPiece piece;
        const FileResult result = source.ReadPiece(piece);
        if (result == FileResult::done && piece.endsLine && wholeRecords && WriteInPlace(piece, destination, layout))
            continue;
        TextLine line;
        bool gotLine = false;
        Int status = ReadSourceLine(source, stream, layout, recordBuffer, line, result, piece, gotLine);
        if (gotLine)
            status = FormatRecord(line, layout, recordBuffer, destination);
        if (!gotLine || status != statusSuccess)
            return status;
    }
}

// The outcome of a run that ended with status, by precedence. Output waits in large blocks, but
// each whole buffer of it counts as written out when it filled: a write-out that failed comes
// before whatever stopped the run after it. After a file error (statusUnexpected) or another
// failure nothing more is done; otherwise a failed close of either file gives statusUnexpected.
Int FinalStatus(Int status, CStdioFile& source, CStdioFile& destination)
{
    if (destination.Settle() != FileResult::done)
        status = statusWriteFailure;
    if (status == statusUnexpected || status == statusOtherFailure)
        return status;
    FileResult closed = source.Close();
    if (closed == FileResult::done)
        closed = destination.Close();
    return closed == FileResult::done ? status : FailureStatus(closed);
}
} // namespace

char* WriteField(char* write, char* const limit, const char* first, const char* end)
{
    TrimSpaces(first, end);
    if (IsEmptyDate(first, end))
        end = first;
    const std::size_t size = static_cast<std::size_t>(end - first);
    if (!FieldFits(size, write, limit))
        return nullptr;
    *write++ = ',';
    *write++ = '"';
    if (std::memchr(first, '"', size) != nullptr)
    {
        write = CopyDoublingQuotes(write, TextLimit(limit), first, end);
        if (write == nullptr)
            return nullptr;
    }
    else
    {
        std::memcpy(write, first, size);
        write += size;
    }
    *write++ = '"';
    return write;
}

void ChooseWriters(FieldLayout& layout)
{
    layout.writeFields = WriteFieldsPortable;
    // Runs of whole lines need lines written in place; without those there is no loop for them.
    layout.writeLines = nullptr;
    if constexpr (CStdioFile::linesInPlace)
        layout.writeLines = WriteWholeLinesPortable;
#if defined(TARVELON_VECTORS16)
    layout.writeFields = WriteShortFields16;
    if constexpr (CStdioFile::linesInPlace)
        layout.writeLines = WriteWholeLines16;
#endif
#if defined(TARVELON_AVX2)
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && HasLzcnt())
    {
        layout.writeFields = WriteShortFieldsAvx2;
        layout.writeLines = WriteWholeLinesAvx2;
    }
#endif
}

Int FormatRecord(const TextLine& line, const FieldLayout& layout, char* recordBuffer, CStdioFile& destination)
{
    if (line.length == 0)
        return statusSuccess;
    // Each field is written with the separator before it; the record starts after the first one.
    char* const record = layout.count > 0 ? recordBuffer + 1 : recordBuffer;
    // The record, its newline included, may not pass limit.
    char* const limit = record + recordTextLimit;
    char* write = recordBuffer;
    if (line.stream != nullptr)
        write = WriteStreamedRecord(*line.stream, layout, write, limit);
    else if (line.length >= layout.reach && layout.recordsAlwaysFit)
        // The common case: every field whole, and no way for the record to grow too long.
        write = layout.writeFields(line.text, write, limit, layout.cuts, layout.count, layout.writeLong);
    else
        for (Int i = 0; i < layout.count && write != nullptr; ++i)
            write = WriteField(write, limit, line.text + FieldStart(layout.cuts[i], line.length),
                               line.text + FieldEnd(layout.cuts[i], line.length));
    if (write == nullptr)
        return statusOverflow;
    // Source lines never hold a newline, so neither does the record.
    const FileResult written = destination.WriteLine(record, static_cast<std::size_t>(write - record));
    if (written == FileResult::otherFailure)
        return statusOtherFailure;
    return written == FileResult::done ? statusSuccess : statusWriteFailure;
}

Int ConvertFile(CStdioFile& source, CStdioFile& destination, Int skipCount, const FieldLayout& layout)
{
    // The scratch buffers of shared runs follow the record buffer, in the same allocation (so that
    // which allocation fails does not depend on the processors a machine has), each on a 64-byte
    // line and each slack followed by guard bytes.
    SharedRuns shares;
    constexpr std::size_t recordBytes = recordBufferSize + recordSlack;
    constexpr std::size_t scratchFrom = (recordBytes + scratchGuard + 63) / 64 * 64;
    std::size_t scratchUsed = 0, scratchSize = 0;
    if constexpr (CStdioFile::linesInPlace)
    {
        const unsigned parts = platform::SharedParts();
        if (parts > 1 && layout.count > 0 && layout.reach > 0)
        {
            shares.parts = parts < mostRunParts ? parts : mostRunParts;
            shares.scratchRoom = 2 * writeBlockSize / shares.parts;
            scratchUsed = 1 + shares.scratchRoom + lineSpaceSlack;
            shares.scratchStride = (scratchUsed + scratchGuard + 63) / 64 * 64;
            scratchSize = scratchFrom - recordBytes + (shares.parts - 1) * shares.scratchStride;
            shares.outputPerKiB = PlainOutputPerKiB(layout);
        }
    }
    LineStream stream{};
    stream.data = static_cast<char*>(platform::Allocate(streamFirstCapacity + pieceSlack));
    stream.capacity = streamFirstCapacity;
    char* recordBuffer = nullptr;
    if (stream.data != nullptr)
        recordBuffer = static_cast<char*>(platform::Allocate(recordBytes + scratchSize));
    if (recordBuffer != nullptr && shares.parts > 1)
    {
        shares.scratch = recordBuffer + scratchFrom;
        GuardBytes(recordBuffer + recordBytes, scratchFrom - recordBytes);
        for (unsigned part = 1; part < shares.parts; ++part)
            GuardBytes(shares.scratch + (part - 1) * shares.scratchStride + scratchUsed, shares.scratchStride - scratchUsed);
    }
    Int status = statusNoMemory;
    if (recordBuffer != nullptr)
    {
        // A file error while skipping gives statusUnexpected, and no step after it is taken.
        const FileResult skipped = SkipLines(source, skipCount);
        status = skipped != FileResult::done ? FailureStatus(skipped)
                                             : FinalStatus(ConvertLines(source, destination, layout, stream, recordBuffer, shares), source, destination);
    }
    platform::Release(recordBuffer);
    platform::Release(stream.data);
    return status;
}
