// The conversion run: skip the leading lines, then turn every further line into a CSV record.
#include "short_fields.h"
#include "tarvelon.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

// Short fields are handled 16 bytes at a time with SSE2 or WebAssembly SIMD, or 32 with AVX2 when
// the build has it (TARVELON_AVX2) and the machine too. TARVELON_NO_SIMD turns SIMD off, so that
// the tests run every path.
#if defined(TARVELON_AVX2)
#include <cpuid.h>
#endif
#if defined(__SSE2__) && !defined(TARVELON_NO_SIMD)
#define TARVELON_VECTORS16 1
#include <emmintrin.h>
namespace
{
using Bytes16 = __m128i;
Bytes16 Load16(const char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }
void Store16(char* to, Bytes16 bytes) { _mm_storeu_si128(reinterpret_cast<__m128i*>(to), bytes); }
Bytes16 Equal16(Bytes16 bytes, char byte) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(byte)); }
Bytes16 Or16(Bytes16 a, Bytes16 b) { return _mm_or_si128(a, b); }
Bytes16 None16() { return _mm_setzero_si128(); }
std::uint32_t Bits16(Bytes16 bytes) { return static_cast<std::uint32_t>(_mm_movemask_epi8(bytes)); }
} // namespace
#elif defined(__wasm_simd128__) && !defined(TARVELON_NO_SIMD)
#define TARVELON_VECTORS16 1
#include <wasm_simd128.h>
namespace
{
using Bytes16 = v128_t;
Bytes16 Load16(const char* at) { return wasm_v128_load(at); }
void Store16(char* to, Bytes16 bytes) { wasm_v128_store(to, bytes); }
Bytes16 Equal16(Bytes16 bytes, char byte) { return wasm_i8x16_eq(bytes, wasm_i8x16_splat(byte)); }
Bytes16 Or16(Bytes16 a, Bytes16 b) { return wasm_v128_or(a, b); }
Bytes16 None16() { return wasm_i64x2_splat(0); }
std::uint32_t Bits16(Bytes16 bytes) { return static_cast<std::uint32_t>(wasm_i8x16_bitmask(bytes)); }
} // namespace
#endif

// A line being kept as it streams past (see KeepPiece).
struct LineStream
{
    char* data;
    std::size_t size;
    std::size_t capacity;
    std::uint64_t length;     // bytes of the line seen so far
    std::uint64_t pendingRun; // spaces (or bytes no field takes) not yet written as a run
    Int coverIndex;           // the first covered range that does not end before length
    std::uint64_t checkedAt;  // length at the last check
    std::size_t checkedSize;  // size at the last check
};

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
// range that ends before it starts is empty. Worked out once per run. The cut after the last
// field has shortMask 0 and starts at 0, as the SIMD loops of fields need (WriteFieldTexts).
FieldCut fieldCuts[maximumFields + 1];
// How far into a line the layout reaches: a line at least this long holds every field whole.
std::size_t layoutReach = 1;
// The longest record a line holding every field whole can give: every byte a doubled quote.
unsigned long long longestRecord = 1;
// What the fields are like: some longer than 32 bytes (shortMask 0 but not empty), or all short,
// and then whether some is wide enough to hold an empty date.
FieldsKind layoutFieldsKind = FieldsKind::shortNoDates;
// The widest field of at most 32 bytes.
std::size_t widestShortField = 0;

std::size_t ClampToSize(long long value)
{
    if (value <= 0)
        return 0;
    return static_cast<std::size_t>(std::min<unsigned long long>(static_cast<unsigned long long>(value), SIZE_MAX));
}

// The byte ranges that some field takes, merged and in order: a line that arrives in pieces keeps
// only what lies inside them.
struct ByteRange
{
    std::size_t from;
    std::size_t to;
};
ByteRange coveredRanges[maximumFields];
Int coveredCount = 0;

void PrepareCoveredRanges()
{
    coveredCount = 0;
    for (Int i = 0; i < fieldCount; ++i)
    {
        if (fieldCuts[i].from == fieldCuts[i].to)
            continue;
        // Insertion by start; few fields, once per run.
        Int at = coveredCount++;
        while (at > 0 && coveredRanges[at - 1].from > fieldCuts[i].from)
        {
            coveredRanges[at] = coveredRanges[at - 1];
            --at;
        }
        coveredRanges[at] = {fieldCuts[i].from, fieldCuts[i].to};
    }
    Int merged = 0;
    for (Int i = 0; i < coveredCount; ++i)
    {
        if (merged > 0 && coveredRanges[i].from <= coveredRanges[merged - 1].to)
            coveredRanges[merged - 1].to = std::max(coveredRanges[merged - 1].to, coveredRanges[i].to);
        else
            coveredRanges[merged++] = coveredRanges[i];
    }
    coveredCount = merged;
}

// The fastest loop for the common case that both the build and the machine have.
FieldsWriter ChooseFieldsWriter();
// Chosen once per run, when the field cuts are worked out.
extern FieldsWriter writeWholeFields;

void PrepareFieldCuts()
{
    layoutReach = 1;
    longestRecord = 1;
    layoutFieldsKind = FieldsKind::shortNoDates;
    widestShortField = 0;
    Int cutOffset = 0;
    for (Int i = 0; i < fieldCount; ++i)
    {
        const long long end = static_cast<long long>(cutOffset) + fieldWidths[i];
        const std::size_t from = ClampToSize(cutOffset);
        const std::size_t to = std::max(from, ClampToSize(end));
        const std::size_t width = to - from;
        fieldCuts[i] = {from, to, width > 32 || width == 0 ? 0u : width == 32 ? ~0u : (1u << width) - 1u};
        if (width <= 32)
            widestShortField = std::max(widestShortField, width);
        if (width > 32)
            layoutFieldsKind = FieldsKind::someLong;
        else if (width >= sizeof emptyDatePattern - 1 && layoutFieldsKind == FieldsKind::shortNoDates)
            layoutFieldsKind = FieldsKind::shortWithDates;
        layoutReach = std::max(layoutReach, fieldCuts[i].to);
        longestRecord += 3 + 2ull * (fieldCuts[i].to - from);
        cutOffset = WrapAdd(cutOffset, fieldWidths[i]);
    }
    fieldCuts[fieldCount] = {0, 0, 0};
    PrepareCoveredRanges();
    writeWholeFields = ChooseFieldsWriter();
}

// A line that does not arrive whole (it passes the end of the file's read block) is kept as it
// streams past, in a compact form whose size is bounded by the record limit, not by the line:
// every byte that is not a space and lies in some field is kept as it is; every run of spaces, or
// of bytes that no field takes, is kept as one space followed by the run's length, 7 bits a byte,
// low bits first, the top bit set on every byte but the last. A space is never kept as itself, so
// the form reads back unambiguously. Spaces after the last kept byte are not kept at all.
//
// Bound: every kept byte counts toward the record of some field that holds it, but for at most
// two slashes a field ("/  /" and "/" may still become an empty field); a run costs at most twice
// its length where it lies inside one field's text (but for the two bytes of the run inside
// "/  /"), and at most 11 bytes where a field boundary falls inside it (at most two boundaries a
// field) or before the first kept byte. So while the record can still fit, the stream holds at
// most 2 * recordTextLimit + 4 * maximumFields + 11 * (2 * maximumFields + 1) bytes: once it
// needs more (streamCapacityLimit), the record is certain to pass the limit.
// How many line bytes may pass between two checks of whether the record can still fit.
inline constexpr std::size_t streamCheckInterval = 4096;


// Makes room for more bytes in the stream: statusSuccess, statusNoMemory, or statusOverflow
// when the bound above says the record cannot fit.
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

// Adds the bytes [text, text + size) at line position `at`, all inside one covered range.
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
Int KeepPiece(LineStream& line, const CTextPiece& piece)
{
    std::uint64_t at = line.length;
    const std::uint64_t end = at + piece.size;
    while (at < end)
    {
        while (line.coverIndex < coveredCount && coveredRanges[line.coverIndex].to <= at)
            ++line.coverIndex;
        if (line.coverIndex == coveredCount || coveredRanges[line.coverIndex].from >= end)
        {
            line.pendingRun += end - at;
            break;
        }
        const ByteRange range = coveredRanges[line.coverIndex];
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

// Writes the fields of a streamed line as `,"text"` each, by the rules of WriteField, as far as
// the line has come. With lineEnded false the result is the least the record can still be: a
// field that has not reached its end yet and holds only "/" may still become an empty date, so
// it is written empty. Returns the new write position, or null when the record passes limit.
char* WriteStreamedFields(const LineStream& line, bool lineEnded, char* write, char* const limit)
{
    static constexpr char slash = emptyDatePattern[0];
    StreamCursor cursor{0, 0, 0, 0, 0, false};
    if (line.size > 0)
        Decode(line, cursor);
    for (Int i = 0; i < fieldCount; ++i)
    {
        const std::uint64_t from = std::min<std::uint64_t>(fieldCuts[i].from, line.length);
        const std::uint64_t to = std::min<std::uint64_t>(fieldCuts[i].to, line.length);
        if (limit - write < 4)
            return nullptr;
        *write++ = ',';
        *write++ = '"';
        char* const text = write;
        if (cursor.at > from && line.size > 0)
        {
            cursor = {0, 0, 0, 0, 0, false};
            Decode(line, cursor);
        }
        // Elements before the field are passed over; the cursor stays on the first one that
        // reaches into it, where the next field (usually starting at this one's end) begins.
        while (cursor.offset < line.size && cursor.at + cursor.length <= from)
        {
            cursor.offset = cursor.next;
            cursor.at += cursor.length;
            if (cursor.offset < line.size)
                Decode(line, cursor);
        }
        StreamCursor walk = cursor;
        std::uint64_t spaces = 0; // spaces after the last byte written, written only if more follows
        while (walk.offset < line.size && walk.at < to)
        {
            if (walk.run)
            {
                if (write != text)
                    spaces += std::min(walk.at + walk.length, to) - std::max(walk.at, from);
            }
            else
            {
                const std::size_t size = walk.byte == '"' ? 2 : 1;
                // Room is kept for the closing quote and the newline. Only a text that may still
                // become the empty date ("/", then "/  /") may pass that, by at most four bytes of
                // the buffer's slack, since it may still be written as an empty field.
                const std::ptrdiff_t room = (limit - 2) - write;
                const bool mayBeEmptyDate = walk.byte == slash && ((write == text && spaces == 0) ||
                                                                   (write - text == 1 && text[0] == slash && spaces == 2));
                if ((room < 0 || static_cast<std::uint64_t>(room) < spaces + size) && !mayBeEmptyDate)
                    return nullptr;
                std::memset(write, ' ', static_cast<std::size_t>(spaces));
                write += spaces;
                spaces = 0;
                *write++ = walk.byte;
                if (size == 2)
                    *write++ = '"';
            }
            walk.offset = walk.next;
            walk.at += walk.length;
            if (walk.offset < line.size)
                Decode(line, walk);
        }
        if (IsEmptyDate(text, write) || (!lineEnded && fieldCuts[i].to > line.length && write - text == 1 && text[0] == slash))
            write = text;
        if (limit - write < 2)
            return nullptr;
        *write++ = '"';
    }
    return write;
}

// Whether the record of a line still coming in is already certain to pass the limit.
bool StreamedRecordCannotFit(LineStream& line, char* recordBuffer)
{
    if (line.size == line.checkedSize || line.length - line.checkedAt < streamCheckInterval)
        return false;
    line.checkedAt = line.length;
    line.checkedSize = line.size;
    char* const record = fieldCount > 0 ? recordBuffer + 1 : recordBuffer;
    return WriteStreamedFields(line, false, recordBuffer, record + recordTextLimit) == nullptr;
}

// Reads the next source line, from the result of the first read of it and the piece it gave. A
// line found whole in the file's buffer is used where it lies (line.stream null); one that
// arrives in pieces is kept in stream as it passes.
ReadResult ReadSourceLine(CStdioFile& source, LineStream& stream, char* recordBuffer, TextLine& line, FileResult result,
                          CTextPiece piece)
{
    if (result == FileResult::endOfFile)
        return {false, statusSuccess};
    if (result != FileResult::done)
        return {false, FailureStatus(result)};
    if (piece.endsLine)
    {
        line = {piece.data, piece.size, nullptr};
        return {true, statusSuccess};
    }
    stream.size = 0;
    stream.length = 0;
    stream.pendingRun = 0;
    stream.coverIndex = 0;
    stream.checkedAt = 0;
    stream.checkedSize = 0;
    for (;;)
    {
        const Int kept = KeepPiece(stream, piece);
        if (kept != statusSuccess)
            return {false, kept};
        if (piece.endsLine)
            break;
        if (StreamedRecordCannotFit(stream, recordBuffer))
            return {false, statusOverflow};
        result = source.ReadPiece(piece);
        if (result == FileResult::endOfFile)
            break;
        if (result != FileResult::done)
            return {false, FailureStatus(result)};
    }
    line = {nullptr, static_cast<std::size_t>(stream.length != 0), &stream};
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

#if defined(TARVELON_VECTORS16)
// The field loop's looks and copies, two 16-byte vectors at a time.
struct Vectors16
{
    static std::uint32_t Spaces(const char* at) { return Equal(at, ' '); }
    static std::uint32_t Quotes(const char* at) { return Equal(at, '"'); }
    // One bit scan, over the bits moved up by one with bit 0 set (so that none gives 0).
    static std::size_t BitWidth(std::uint32_t bits)
    {
        return static_cast<unsigned>(__builtin_clzll(static_cast<std::uint64_t>(bits) << 1 | 1u)) ^ 63u;
    }

    static std::uint32_t Equal(const char* at, char byte)
    {
        return Bits16(Equal16(Load16(at), byte)) | Bits16(Equal16(Load16(at + 16), byte)) << 16;
    }

    static void Copy(char* to, const char* from)
    {
        Store16(to, Load16(from));
        Store16(to + 16, Load16(from + 16));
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

#if defined(TARVELON_VECTORS16)
char* WriteShortFields16(const char* text, char* write, char* limit, const FieldCut* cuts, Int count, LongFieldWriter writeLong)
{
    return count > 0 ? WriteShortFields<Vectors16>(text, write, limit, cuts, cuts + count, writeLong) : write;
}
#endif

#if defined(TARVELON_AVX2)
// Whether the machine has LZCNT (the extended features' ABM bit), which not every compiler's
// __builtin_cpu_supports can ask: without it the instruction runs as a different one.
bool HasLzcnt()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) != 0 && (ecx & (1u << 5)) != 0;
}
#endif

FieldsWriter ChooseFieldsWriter()
{
#if defined(TARVELON_AVX2)
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && HasLzcnt())
        return WriteShortFieldsAvx2;
#endif
#if defined(TARVELON_VECTORS16)
    return WriteShortFields16;
#else
    return WriteFieldsPortable;
#endif
}

FieldsWriter writeWholeFields = WriteFieldsPortable;

#if defined(TARVELON_VECTORS16)
struct Lines16
{
    static constexpr bool newlineBits = true;
    template <bool withQuotes>
    static Look64 Look(const char* at)
    {
        std::uint64_t bits = 0;
        Bytes16 quotes = None16();
        for (int i = 0; i < 4; ++i)
        {
            const Bytes16 bytes = Load16(at + 16 * i);
            bits |= static_cast<std::uint64_t>(Bits16(Equal16(bytes, '\n'))) << (16 * i);
            if constexpr (withQuotes)
                quotes = Or16(quotes, Equal16(bytes, '"'));
        }
        return {bits, Bits16(quotes)};
    }
    template <bool mayHoldQuotes, FieldsKind kind, std::size_t copyWidth>
    static char* Record(const char* text, char* write, char* limit, const FieldCut* cuts, const FieldCut* end, LongFieldWriter writeLong)
    {
        return WriteRecord<Vectors16, mayHoldQuotes, kind, copyWidth>(text, write, limit, cuts, end, writeLong);
    }
};

LinesDone WriteWholeLines16(const char* text, std::size_t size, char* write, char* blockEnd, const LineLayout& layout)
{
    return WriteWholeLinesOfKind<Lines16>(text, size, write, blockEnd, layout);
}
#endif

struct PortableLines
{
    static constexpr bool newlineBits = false;
    template <bool>
    static Look64 Look(const char*) { return {0, 1}; }
    // Writes the first field's separator on the byte before the record.
    template <bool, FieldsKind, std::size_t>
    static char* Record(const char* text, char* write, char* limit, const FieldCut* cuts, const FieldCut* end, LongFieldWriter writeLong)
    {
        return WriteFieldsPortable(text, write - 1, limit, cuts, static_cast<Int>(end - cuts), writeLong);
    }
};

LinesDone WriteWholeLinesPortable(const char* text, std::size_t size, char* write, char* blockEnd, const LineLayout& layout)
{
    return WriteWholeLines<PortableLines, FieldsKind::someLong, 32>(text, size, write, blockEnd, layout);
}

// The run of whole lines that goes with the chosen loop of fields (ChooseFieldsWriter).
LinesWriter ChooseLinesWriter()
{
#if defined(TARVELON_AVX2)
    if (writeWholeFields == WriteShortFieldsAvx2)
        return WriteWholeLinesAvx2;
#endif
#if defined(TARVELON_VECTORS16)
    if (writeWholeFields == WriteShortFields16)
        return WriteWholeLines16;
#endif
    return WriteWholeLinesPortable;
}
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
    if (line.stream != nullptr)
    {
        write = WriteStreamedFields(*line.stream, true, write, limit);
        if (write == nullptr)
            return statusOverflow;
    }
    else if (line.length >= layoutReach && longestRecord <= recordTextLimit)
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
    LineStream stream{};
    stream.data = static_cast<char*>(platform::Allocate(lineBufferSize + pieceSlack));
    stream.capacity = lineBufferSize;
    char* recordBuffer = nullptr;
    if (stream.data != nullptr)
        recordBuffer = static_cast<char*>(platform::Allocate(recordBufferSize + recordSlack));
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
            // The common case has a path of its own: a line found whole in the source's block that
            // holds every field whole, with no way for its record to grow too long, is formatted
            // straight into the destination's block when that has room. The first field's
            // separator lands on the byte before the record, which is put back.
            const bool wholeRecords = fieldCount > 0 && longestRecord <= recordTextLimit;
            const std::size_t mostRecord = static_cast<std::size_t>(longestRecord);
            // Where the destination's block has room, the whole lines waiting in the source's
            // block go in one run (WriteWholeLines), as the line-by-line path below would write
            // them; the line that stops a run takes that path. After a run stopped at once by a
            // line too short for the layout, the next few lines take it too.
            const LinesWriter writeWholeLines = ChooseLinesWriter();
            const LineLayout layout{fieldCuts, fieldCount, WriteField, layoutReach, mostRecord, layoutFieldsKind, widestShortField};
            constexpr Int linesBeforeNextRun = 64;
            Int linesToNextRun = 0;
            TextLine line;
            for (;;)
            {
                if (wholeRecords && linesToNextRun-- <= 0)
                {
                    linesToNextRun = 0;
                    std::size_t pending = 0;
                    const char* const text = source.PendingLines(pending);
                    char* blockEnd = nullptr;
                    if (char* const space = destination.LineRoom(blockEnd); space != nullptr && pending > 0)
                    {
                        const LinesDone done = writeWholeLines(text, pending, space, blockEnd, layout);
                        if (done.consumed > 0)
                        {
                            source.Consume(done.consumed);
                            destination.LinesWritten(done.write);
                        }
                        else if (done.stoppedAtShortLine)
                            linesToNextRun = linesBeforeNextRun;
                    }
                }
                CTextPiece piece;
                const FileResult result = source.ReadPiece(piece);
                if (result == FileResult::done && piece.endsLine && wholeRecords && piece.size >= layoutReach)
                    if (char* const space = destination.LineSpace(mostRecord))
                    {
                        const char before = space[-1];
                        char* const end = writeWholeFields(piece.data, space - 1, space + recordTextLimit, fieldCuts, fieldCount, WriteField);
                        space[-1] = before;
                        destination.EndLine(end);
                        continue;
                    }
                const ReadResult got = ReadSourceLine(source, stream, recordBuffer, line, result, piece);
                status = got.gotLine ? FormatRecord(line, recordBuffer, destination) : got.status;
                if (!got.gotLine || status != statusSuccess)
                    break;
            }
            // Output waits in large blocks, but each whole buffer of it counts as written out when
            // it filled: a write-out that failed comes before whatever stopped the run after it.
            if (destination.Settle() != FileResult::done)
                status = statusWriteFailure;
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
    platform::Release(stream.data);
    return status;
}
