// The conversion run: skip the leading lines, then turn every further line into a CSV record, by
// whichever of three paths fits it: a run of whole lines, a record in place, the record buffer.
#include "../platform/guard.h"
#include "shared_run.h"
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

// After a run stopped at once by a line too short for the layout, the next this many lines take
// the line-by-line paths before a run is tried again. Measured 2027-01-02, 7 CPUs, 41-61 rounds:
// 4 or 16 1.05-1.81 x as long among short lines; 256 or 1024 up to 0.87 x there, 1.06-1.22 x
// where 20 short lines sit between 1,000 whole ones (into /dev/null).
constexpr Int linesBeforeNextRun = 64;

// Where the destination's block has room, the whole lines waiting in the source's block go in
// one run (WriteWholeLines), as the line-by-line paths would write them, shared among threads
// where it is worth it; the line that stops a run takes those. After a run stopped at once by a
// line too short for the layout, the next few lines take them too.
void WriteRunOfLines(CStdioFile& source, CStdioFile& destination, const FieldLayout& layout, SharedRuns& shares,
                     platform::CHelpers& helpers, Int& linesToNextRun)
{
    std::size_t pending = 0;
    const char* const text = source.PendingLines(pending);
    char* blockEnd = nullptr;
    char* const space = destination.LineRoom(blockEnd);
    if (space == nullptr || pending == 0)
        return;
    const std::size_t aim = SharedRunAim(pending, static_cast<std::size_t>(blockEnd - space), shares);
    const LinesDone done = aim > 0 && helpers.Parts() > 1
                               ? WriteSharedRun(text, pending, aim, space, blockEnd, layout, shares, helpers)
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
                 SharedRuns& shares, platform::CHelpers* helpers)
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
            WriteRunOfLines(source, destination, layout, shares, *helpers, linesToNextRun);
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
    write = OpenField(write);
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
    return CloseField(write);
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
    char* const record = RecordStart(recordBuffer, layout.count);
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

namespace
{
// The conversion run, with the helpers that share its runs of lines (none where lines are not
// written in place).
Int ConvertWith(CStdioFile& source, CStdioFile& destination, Int skipCount, const FieldLayout& layout, platform::CHelpers* helpers)
{
    // The scratch buffers of shared runs follow the record buffer, in the same allocation (so that
    // which allocation fails does not depend on the processors a machine has).
    SharedRuns shares;
    constexpr std::size_t recordBytes = recordBufferSize + recordSlack;
    std::size_t scratchSize = 0;
    if constexpr (CStdioFile::linesInPlace)
        scratchSize = PlanSharedRuns(shares, helpers->Parts(), layout, recordBytes);
    LineStream stream{};
    stream.data = static_cast<char*>(platform::Allocate(streamFirstCapacity + pieceSlack));
    stream.capacity = streamFirstCapacity;
    char* recordBuffer = nullptr;
    if (stream.data != nullptr)
        recordBuffer = static_cast<char*>(platform::Allocate(recordBytes + scratchSize));
    if constexpr (CStdioFile::linesInPlace)
        if (recordBuffer != nullptr)
            PlaceSharedRuns(shares, recordBuffer, recordBytes);
    // Without scratch buffers the record buffer's slack ends the allocation, whose end guards it.
    if (recordBuffer != nullptr && shares.parts < 2)
        GuardBytes(Guard::recordBuffer, recordBuffer + recordBytes, 0);
    Int status = statusNoMemory;
    if (recordBuffer != nullptr)
    {
        // A file error while skipping gives statusUnexpected, and no step after it is taken.
        const FileResult skipped = SkipLines(source, skipCount);
        status = skipped != FileResult::done ? FailureStatus(skipped)
                                             : FinalStatus(ConvertLines(source, destination, layout, stream, recordBuffer, shares, helpers), source, destination);
    }
    platform::Release(recordBuffer);
    platform::Release(stream.data);
    return status;
}
} // namespace

Int ConvertFile(CStdioFile& source, CStdioFile& destination, Int skipCount, const FieldLayout& layout)
{
    // The run's helper threads, paced by the source's reads, end with it.
    if constexpr (CStdioFile::linesInPlace)
    {
        platform::CHelpers helpers(&source);
        return ConvertWith(source, destination, skipCount, layout, &helpers);
    }
    else
        return ConvertWith(source, destination, skipCount, layout, nullptr);
}
