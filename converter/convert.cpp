// The conversion run: skip the leading lines, then turn every further line into a CSV record.
#include "short_fields.h"
#include "tarvelon.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

// Short fields are handled 16 bytes at a time with SSE2, or 32 with AVX2 when the build has it
// (TARVELON_AVX2) and the machine too. TARVELON_NO_SIMD turns SIMD off, so that the tests run
// every path.
#if defined(__SSE2__) && !defined(TARVELON_NO_SIMD)
#define TARVELON_SSE2 1
#include <emmintrin.h>
#endif

namespace
{
// What reading a source line gives: a line, or the status that ends the run (statusSuccess at the
// end of the file).
struct ReadResult
{
    bool gotLine;
    Int status;
};

// The status a failed file operation of the run gives: statusUnexpected for a file error; any
// other failure travels up unchanged.
Int FailureStatus(FileResult result)
{
    return result == FileResult::otherFailure ? statusOtherFailure : statusUnexpected;
}

// The byte range of each field within a line, from the widths: field i starts where the widths
// before it (added with the integer wrap of the build) end. A negative start counts from 0, a
// range that ends before it starts is empty. Worked out once per run.
FieldCut fieldCuts[maximumFields];
// How far into a line the layout reaches. Bytes past it are never looked at, so a line is kept
// only that far, whatever its length. At least 1, so that a non-empty line stays non-empty.
std::size_t layoutReach = 1;
// The longest record a line holding every field whole can give: every byte a doubled quote.
unsigned long long longestRecord = 1;

std::size_t ClampToSize(long long value)
{
    if (value <= 0)
        return 0;
    return static_cast<std::size_t>(std::min<unsigned long long>(static_cast<unsigned long long>(value), SIZE_MAX));
}

// The fastest loop for the common case that both the build and the machine have.
FieldsWriter ChooseFieldsWriter();
// Chosen once per run, when the field cuts are worked out.
extern FieldsWriter writeWholeFields;

void PrepareFieldCuts()
{
    layoutReach = 1;
    longestRecord = 1;
    Int cutOffset = 0;
    for (Int i = 0; i < fieldCount; ++i)
    {
        const long long end = static_cast<long long>(cutOffset) + fieldWidths[i];
        const std::size_t from = ClampToSize(cutOffset);
        const std::size_t to = std::max(from, ClampToSize(end));
        const std::size_t width = to - from;
        fieldCuts[i] = {from, to, width > 32 || width == 0 ? 0u : width == 32 ? ~0u : (1u << width) - 1u};
        layoutReach = std::max(layoutReach, fieldCuts[i].to);
        longestRecord += 3 + 2ull * (fieldCuts[i].to - from);
        cutOffset = WrapAdd(cutOffset, fieldWidths[i]);
    }
    writeWholeFields = ChooseFieldsWriter();
}

// Reads the next source line. A line found whole in the file's buffer is used where it lies;
// one that arrives in pieces is gathered in lineBuffer, which grows as needed but never past
// keep bytes.
ReadResult ReadSourceLine(CStdioFile& source, char*& lineBuffer, std::size_t& lineCapacity, std::size_t keep, TextLine& line)
{
    CTextPiece piece;
    FileResult result = source.ReadPiece(piece);
    if (result == FileResult::endOfFile)
        return {false, statusSuccess};
    if (result != FileResult::done)
        return {false, FailureStatus(result)};
    if (piece.endsLine)
    {
        line = {piece.data, std::min(piece.size, keep)};
        return {true, statusSuccess};
    }
    std::size_t length = 0;
    for (;;)
    {
        const std::size_t take = std::min(piece.size, keep - length);
        if (take > lineCapacity - length)
        {
            const std::size_t wanted = std::min(keep, std::max(length + take, lineCapacity + lineCapacity / 2));
            char* grown = static_cast<char*>(platform::Reallocate(lineBuffer, wanted + pieceSlack));
            if (grown == nullptr)
                return {false, statusNoMemory};
            std::memset(grown + wanted, 0, pieceSlack);
            lineBuffer = grown;
            lineCapacity = wanted;
        }
        std::memcpy(lineBuffer + length, piece.data, take);
        length += take;
        if (piece.endsLine)
            break;
        result = source.ReadPiece(piece);
        if (result == FileResult::endOfFile)
            break;
        if (result != FileResult::done)
            return {false, FailureStatus(result)};
    }
    line = {lineBuffer, length};
    return {true, statusSuccess};
}

// Passes over one line; the end of the file counts as a line passed.
FileResult SkipLine(CStdioFile& source)
{
    CTextPiece piece;
    for (;;)
    {
        const FileResult result = source.ReadPiece(piece);
        if (result != FileResult::done || piece.endsLine)
            return result;
    }
}

constexpr std::uint64_t eightSpaces = 0x2020202020202020u;

std::uint64_t Load8(const char* at)
{
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// The byte order of a loaded word decides which end of it comes first in memory.
constexpr bool littleEndian = std::endian::native == std::endian::little;

// Narrows [first, end) to drop leading and trailing spaces (only 0x20), a word at a time.
void TrimSpaces(const char*& first, const char*& end)
{
    while (end - first >= 8)
    {
        const std::uint64_t other = Load8(first) ^ eightSpaces;
        if (other != 0)
        {
            first += (littleEndian ? std::countr_zero(other) : std::countl_zero(other)) / 8;
            break;
        }
        first += 8;
    }
    if (end - first < 8)
        while (first < end && *first == ' ')
            ++first;
    while (end - first >= 8)
    {
        const std::uint64_t other = Load8(end - 8) ^ eightSpaces;
        if (other != 0)
        {
            end -= (littleEndian ? std::countl_zero(other) : std::countr_zero(other)) / 8;
            return;
        }
        end -= 8;
    }
    while (end > first && end[-1] == ' ')
        --end;
}

// Copies [first, end) to write with every double quote doubled, as CSV requires. Returns the new
// write position, or null when the copy would pass limit.
char* CopyDoublingQuotes(char* write, const char* limit, const char* first, const char* end)
{
    while (first < end)
    {
        const char* quote = static_cast<const char*>(std::memchr(first, '"', static_cast<std::size_t>(end - first)));
        const char* stop = quote ? quote + 1 : end;
        const std::size_t size = static_cast<std::size_t>(stop - first);
        if (size + (quote ? 1u : 0u) > static_cast<std::size_t>(limit - write))
            return nullptr;
        std::memcpy(write, first, size);
        write += size;
        if (quote)
            *write++ = '"';
        first = stop;
    }
    return write;
}

// Writes one field as `,"text"`: the bytes [first, end) of the line trimmed, an empty date made
// empty, quotes doubled. Any field, any line. Returns the new write position, or null when the
// field and the record's newline would pass limit.
char* WriteField(char* write, char* const limit, const char* first, const char* end)
{
    TrimSpaces(first, end);
    if (IsEmptyDate(first, end))
        end = first;
    const std::size_t size = static_cast<std::size_t>(end - first);
    if (size + 4 > static_cast<std::size_t>(limit - write))
        return nullptr;
    *write++ = ',';
    *write++ = '"';
    if (std::memchr(first, '"', size) != nullptr)
    {
        // Room for the closing quote and the newline stays.
        write = CopyDoublingQuotes(write, limit - 2, first, end);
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

#if defined(TARVELON_SSE2)
struct Sse2
{
    static Look32 Look(const char* at)
    {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16));
        const __m128i spaces = _mm_set1_epi8(' ');
        const __m128i quotes = _mm_set1_epi8('"');
        return {static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(low, spaces)) | _mm_movemask_epi8(_mm_cmpeq_epi8(high, spaces)) << 16),
                static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(low, quotes)) | _mm_movemask_epi8(_mm_cmpeq_epi8(high, quotes)) << 16)};
    }

    static void Copy(char* to, const char* from)
    {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16)));
    }
};
#endif

// The portable loop for the common case: every field through WriteField.
char* WriteFieldsPortable(const char* text, char* write, char* limit, const FieldCut* cuts, Int count, LongFieldWriter)
{
    for (Int i = 0; i < count; ++i)
        write = WriteField(write, limit, text + cuts[i].from, text + cuts[i].to);
    return write;
}

#if defined(TARVELON_SSE2)
char* WriteShortFieldsSse2(const char* text, char* write, char* limit, const FieldCut* cuts, Int count, LongFieldWriter writeLong)
{
    return WriteShortFields<Sse2>(text, write, limit, cuts, count, writeLong);
}
#endif

FieldsWriter ChooseFieldsWriter()
{
#if defined(TARVELON_AVX2)
    if (__builtin_cpu_supports("avx2"))
        return WriteShortFieldsAvx2;
#endif
#if defined(TARVELON_SSE2)
    return WriteShortFieldsSse2;
#else
    return WriteFieldsPortable;
#endif
}

FieldsWriter writeWholeFields = WriteFieldsPortable;
} // namespace

bool IsEmptyDate(const char* first, const char* end)
{
    constexpr std::size_t patternLength = sizeof emptyDatePattern - 1;
    return static_cast<std::size_t>(end - first) == patternLength && std::memcmp(first, emptyDatePattern, patternLength) == 0;
}

Int FormatRecord(const TextLine& line, char* recordBuffer, CStdioFile& destination)
{
    if (line.length == 0)
        return statusSuccess;
    // Each field is written with the separator before it; the record starts after the first one.
    char* const record = fieldCount > 0 ? recordBuffer + 1 : recordBuffer;
    // The record, its newline included, may not pass limit.
    char* const limit = record + recordTextLimit;
    char* write = recordBuffer;
    if (line.length >= layoutReach && longestRecord <= recordTextLimit)
    {
        // The common case: every field whole, and no way for the record to grow too long.
        write = writeWholeFields(line.text, write, limit, fieldCuts, fieldCount, WriteField);
    }
    else
    {
        // Fields take only the bytes of the line inside their range.
        for (Int i = 0; i < fieldCount && write != nullptr; ++i)
            write = WriteField(write, limit, line.text + std::min(fieldCuts[i].from, line.length),
                               line.text + std::min(fieldCuts[i].to, line.length));
        if (write == nullptr)
            return statusOverflow;
    }
    // Source lines never hold a newline, so neither does the record.
    const FileResult written = destination.WriteLine(record, static_cast<std::size_t>(write - record));
    if (written == FileResult::otherFailure)
        return statusOtherFailure;
    return written == FileResult::done ? statusSuccess : statusWriteFailure;
}

Int ConvertFile(CStdioFile& source, CStdioFile& destination, Int skipCount)
{
    Int status = statusSuccess;
    std::size_t lineCapacity = lineBufferSize;
    char* lineBuffer = static_cast<char*>(platform::Allocate(lineBufferSize + pieceSlack));
    char* recordBuffer = nullptr;
    if (lineBuffer != nullptr)
    {
        std::memset(lineBuffer, 0, lineBufferSize + pieceSlack);
        recordBuffer = static_cast<char*>(platform::Allocate(recordBufferSize + recordSlack));
    }
    if (recordBuffer == nullptr)
        status = statusNoMemory;
    else
    {
        // A file error anywhere in the run gives statusUnexpected, whatever status was set; the
        // steps after it are not taken.
        FileResult failed = FileResult::done;
        for (Int skipped = 0; skipped < skipCount; ++skipped)
        {
            const FileResult skippedLine = SkipLine(source);
            if (skippedLine != FileResult::done)
            {
                if (skippedLine != FileResult::endOfFile)
                    failed = skippedLine;
                break;
            }
        }
        if (failed == FileResult::done)
        {
            PrepareFieldCuts();
            const std::size_t keep = layoutReach;
            TextLine line;
            for (;;)
            {
                const ReadResult got = ReadSourceLine(source, lineBuffer, lineCapacity, keep, line);
                status = got.gotLine ? FormatRecord(line, recordBuffer, destination) : got.status;
                if (!got.gotLine || status != statusSuccess)
                    break;
            }
            if (status != statusUnexpected && status != statusOtherFailure)
            {
                failed = source.Close();
                if (failed == FileResult::done)
                    failed = destination.Close();
            }
        }
        if (failed != FileResult::done)
            status = FailureStatus(failed);
    }
    platform::Release(recordBuffer);
    platform::Release(lineBuffer);
    return status;
}
