// The streamed path: a line that does not arrive whole (it passes the end of the file's read
// block) is kept as it streams past in the compact form of stream.h, and its record is written
// from that form by the rules of record.h, in their streamed forms where the text arrives a byte
// or a run of spaces at a time.
#include "stream.h"

#include <algorithm>
#include <cstring>

namespace
{
// How many line bytes may pass between two checks of whether the record can still fit.
constexpr std::size_t streamCheckInterval = 4096;

// The status a failed read gives: statusUnexpected for a file error; any other failure travels
// up unchanged.
Int ReadFailureStatus(FileResult result)
{
    return result == FileResult::otherFailure ? statusOtherFailure : statusUnexpected;
}

// Makes room for more bytes in the stream: statusSuccess, statusNoMemory, or statusOverflow
// when the bound of streamCapacityLimit says the record cannot fit.
Int Reserve(LineStream& line, std::size_t more)
{
    if (line.capacity - line.size >= more)
        return statusSuccess;
    if (line.size + more > streamCapacityLimit)
        return statusOverflow;
    const std::size_t wanted = std::min(streamCapacityLimit, std::max(line.size + more, line.capacity * 2));
    char* grown = static_cast<char*>(platform::Reallocate(line.data, wanted + pieceSlack));
    if (grown == nullptr)
        return statusNoMemory;
    line.data = grown;
    line.capacity = wanted;
    return statusSuccess;
}

Int FlushRun(LineStream& line)
{
    if (line.pendingRun == 0)
        return statusSuccess;
    std::size_t size = 2;
    for (std::uint64_t rest = line.pendingRun >> 7; rest != 0; rest >>= 7)
        ++size;
    const Int reserved = Reserve(line, size);
    if (reserved != statusSuccess)
        return reserved;
    line.data[line.size++] = ' ';
    std::uint64_t run = line.pendingRun;
    while (run >= 0x80)
    {
        line.data[line.size++] = static_cast<char>(static_cast<unsigned char>(run & 0x7F) | 0x80);
        run >>= 7;
    }
    line.data[line.size++] = static_cast<char>(run);
    line.pendingRun = 0;
    return statusSuccess;
}

// Adds the bytes [text, text + size), all inside one covered range, to the stream.
Int KeepCovered(LineStream& line, const char* text, std::size_t size)
{
    const char* const end = text + size;
    while (text < end)
    {
        if (*text == ' ')
        {
            const char* other = text;
            while (other < end && *other == ' ')
                ++other;
            line.pendingRun += static_cast<std::uint64_t>(other - text);
            text = other;
            continue;
        }
        const char* space = static_cast<const char*>(std::memchr(text, ' ', static_cast<std::size_t>(end - text)));
        const std::size_t kept = static_cast<std::size_t>((space ? space : end) - text);
        Int status = FlushRun(line);
        if (status == statusSuccess)
            status = Reserve(line, kept);
        if (status != statusSuccess)
            return status;
        std::memcpy(line.data + line.size, text, kept);
        line.size += kept;
        text += kept;
    }
    return statusSuccess;
}

// Adds one piece of the line to the stream.
Int KeepPiece(LineStream& line, const FieldLayout& layout, const CTextPiece& piece)
{
    std::uint64_t at = line.length;
    const std::uint64_t end = at + piece.size;
    while (at < end)
    {
        while (line.coverIndex < layout.coveredCount && layout.covered[line.coverIndex].to <= at)
            ++line.coverIndex;
        if (line.coverIndex == layout.coveredCount || layout.covered[line.coverIndex].from >= end)
        {
            line.pendingRun += end - at;
            break;
        }
        const ByteRange range = layout.covered[line.coverIndex];
        if (range.from > at)
        {
            line.pendingRun += range.from - at;
            at = range.from;
        }
        const std::uint64_t stop = std::min<std::uint64_t>(end, range.to);
        const Int status = KeepCovered(line, piece.data + (at - line.length), static_cast<std::size_t>(stop - at));
        if (status != statusSuccess)
            return status;
        at = stop;
    }
    line.length = end;
    return statusSuccess;
}

// One kept element of a LineStream: a byte, or a run of spaces.
struct StreamCursor
{
    std::size_t offset;    // where the element starts in the stream
    std::uint64_t at;      // the line position it stands for
    std::uint64_t length;  // how many line bytes it stands for
    std::size_t next;      // where the following element starts
    char byte;             // the byte, for an element of length 1 that is not a run
    bool run;
};

void Decode(const LineStream& line, StreamCursor& cursor)
{
    std::size_t i = cursor.offset;
    if (line.data[i] != ' ')
    {
        cursor.byte = line.data[i];
        cursor.run = false;
        cursor.length = 1;
        cursor.next = i + 1;
        return;
    }
    std::uint64_t run = 0;
    unsigned shift = 0;
    unsigned char part;
    do
    {
        part = static_cast<unsigned char>(line.data[++i]);
        run |= static_cast<std::uint64_t>(part & 0x7F) << shift;
        shift += 7;
    } while (part & 0x80);
    cursor.run = true;
    cursor.length = run;
    cursor.next = i + 1;
}

// Moves the cursor on to the element after it.
void Advance(const LineStream& line, StreamCursor& cursor)
{
    cursor.offset = cursor.next;
    cursor.at += cursor.length;
    if (cursor.offset < line.size)
        Decode(line, cursor);
}

// Writes the text of the field [from, to) from the elements at walk on: trimmed, quotes doubled
// (the streamed forms of record.h). Returns the new write position, or null when the text passes
// TextLimit(limit). Only a text that is still the start of the empty date may pass that, by at
// most its four bytes of the buffer's slack, since it may still be written as an empty field.
char* WriteStreamedText(const LineStream& line, StreamCursor walk, std::uint64_t from, std::uint64_t to, char* const text,
                        char* const limit)
{
    char* write = text;
    std::uint64_t spaces = 0; // held spaces (HoldSpaces)
    for (; walk.offset < line.size && walk.at < to; Advance(line, walk))
    {
        if (walk.run)
        {
            spaces = HoldSpaces(spaces, std::min(walk.at + walk.length, to) - std::max(walk.at, from), write != text);
            continue;
        }
        if (!TextFits(write, limit, spaces + WrittenSize(walk.byte)) && !StaysEmptyDateStart(text, write, spaces, walk.byte))
            return nullptr;
        write = WriteHeldSpaces(write, spaces);
        write = WriteDoublingQuote(write, walk.byte);
    }
    return write;
}

// Writes the fields of a streamed line as `,"text"` each, by the rules of WriteField, as far as
// the line has come. With lineEnded false the result is the least the record can still be: a
// field that has not reached its end yet and holds the start of the empty date may still become
// one, so it is written empty. Returns the new write position, or null when the record passes
// limit.
char* WriteStreamedFields(const LineStream& line, const FieldLayout& layout, bool lineEnded, char* write, char* const limit)
{
    StreamCursor cursor{0, 0, 0, 0, 0, false};
    if (line.size > 0)
        Decode(line, cursor);
    for (Int i = 0; i < layout.count; ++i)
    {
        const FieldCut& cut = layout.cuts[i];
        const std::uint64_t from = FieldStart(cut, line.length);
        const std::uint64_t to = FieldEnd(cut, line.length);
        if (!FieldFits(0, write, limit))
            return nullptr;
        char* const text = OpenField(write);
        if (cursor.at > from && line.size > 0)
        {
            cursor = {0, 0, 0, 0, 0, false};
            Decode(line, cursor);
        }
        // Elements before the field are passed over; the cursor stays on the first one that
        // reaches into it, where the next field (usually starting at this one's end) begins.
        while (cursor.offset < line.size && cursor.at + cursor.length <= from)
            Advance(line, cursor);
        write = WriteStreamedText(line, cursor, from, to, text, limit);
        if (write == nullptr)
            return nullptr;
        if (IsEmptyDate(text, write) || (!lineEnded && cut.to > line.length && IsEmptyDateStart(text, write)))
            write = text;
        if (write > TextLimit(limit))
            return nullptr;
        write = CloseField(write);
    }
    return write;
}

// Whether the record of a line still coming in is already certain to pass the limit.
bool StreamedRecordCannotFit(LineStream& line, const FieldLayout& layout, char* recordBuffer)
{
    if (line.size == line.checkedSize || line.length - line.checkedAt < streamCheckInterval)
        return false;
    line.checkedAt = line.length;
    line.checkedSize = line.size;
    return WriteStreamedFields(line, layout, false, recordBuffer, RecordStart(recordBuffer, layout.count) + recordTextLimit) == nullptr;
}
} // namespace

Int KeepStreamedLine(CStdioFile& source, LineStream& stream, const FieldLayout& layout, char* recordBuffer, CTextPiece piece)
{
    stream.size = 0;
    stream.length = 0;
    stream.pendingRun = 0;
    stream.coverIndex = 0;
    stream.checkedAt = 0;
    stream.checkedSize = 0;
    for (;;)
    {
        const Int kept = KeepPiece(stream, layout, piece);
        if (kept != statusSuccess)
            return kept;
        if (piece.endsLine)
            return statusSuccess;
        if (StreamedRecordCannotFit(stream, layout, recordBuffer))
            return statusOverflow;
        const FileResult result = source.ReadPiece(piece);
        if (result == FileResult::endOfFile)
            return statusSuccess;
        if (result != FileResult::done)
            return ReadFailureStatus(result);
    }
}

char* WriteStreamedRecord(const LineStream& line, const FieldLayout& layout, char* write, char* limit)
{
    return WriteStreamedFields(line, layout, true, write, limit);
}
