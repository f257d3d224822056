// The conversion run: skip the leading lines, then turn every further line into a CSV record.
#include "tarvelon.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

// Short fields are handled 16 bytes at a time with SSE2, or 32 with AVX2 on machines that have
// it (chosen when the program starts). TARVELON_NO_AVX2 and TARVELON_NO_SIMD turn them off, so
// that the tests run every path.
#if defined(__SSE2__) && !defined(TARVELON_NO_SIMD)
#define TARVELON_SSE2 1
#include <emmintrin.h>
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && !defined(TARVELON_NO_AVX2)
#define TARVELON_AVX2 1
#include <immintrin.h>
#endif
#endif

namespace
{
enum class ReadResult { line, endOfFile, noMemory };

// The byte range of each field within a line, from the widths: field i starts where the widths
// before it (added with the integer wrap of the build) end. A negative start counts from 0, a
// range that ends before it starts is empty. Worked out once per run.
struct FieldCut
{
    std::size_t from;
    std::size_t to;
    // For a field of at most 32 bytes: bit i set for each of its bytes, 0 for a longer one.
    std::uint32_t shortMask;
};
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
}

// Reads the next source line. A line found whole in the file's buffer is used where it lies;
// one that arrives in pieces is gathered in lineBuffer, which grows as needed but never past
// keep bytes.
ReadResult ReadSourceLine(CStdioFile& source, char*& lineBuffer, std::size_t& lineCapacity, std::size_t keep, TextLine& line)
{
    CTextPiece piece;
    if (!source.ReadPiece(piece))
        return ReadResult::endOfFile;
    if (piece.endsLine)
    {
        line = {piece.data, std::min(piece.size, keep)};
        return ReadResult::line;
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
                return ReadResult::noMemory;
            std::memset(grown + wanted, 0, pieceSlack);
            lineBuffer = grown;
            lineCapacity = wanted;
        }
        std::memcpy(lineBuffer + length, piece.data, take);
        length += take;
        if (piece.endsLine || !source.ReadPiece(piece))
            break;
    }
    line = {lineBuffer, length};
    return ReadResult::line;
}

bool SkipLine(CStdioFile& source)
{
    CTextPiece piece;
    while (source.ReadPiece(piece))
        if (piece.endsLine)
            return true;
    return false;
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
char* WriteField(char* write, char* const limit, const char* first, const char* end, bool lineHasQuotes)
{
    TrimSpaces(first, end);
    if (IsEmptyDate(first, end))
        end = first;
    const std::size_t size = static_cast<std::size_t>(end - first);
    if (size + 4 > static_cast<std::size_t>(limit - write))
        return nullptr;
    *write++ = ',';
    *write++ = '"';
    if (lineHasQuotes && std::memchr(first, '"', size) != nullptr)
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
[[gnu::always_inline]] inline std::uint32_t Matches(__m128i bytes, __m128i pattern)
{
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, pattern)));
}

[[gnu::always_inline]] inline __m128i Load16(const char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

[[gnu::always_inline]] inline void Store16(char* at, __m128i bytes) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), bytes); }

// Writes the fields of a line that holds every one of them whole, into a record that cannot pass
// the limit. A field of at most 32 bytes (most of them) is trimmed with one look at its bytes and
// moved with two wide copies: reading into the slack past the line and writing into the slack past
// the record is allowed. Longer fields, and fields holding a quote, take WriteField.
template <bool LineHasQuotes>
char* WriteWholeFields(const char* text, char* write, char* const limit)
{
    const __m128i spaces = _mm_set1_epi8(' ');
    const __m128i quotes = _mm_set1_epi8('"');
    // Copied to locals: the record's bytes could alias the globals, forcing reloads.
    const FieldCut* const cuts = fieldCuts;
    const Int count = fieldCount;
    for (Int i = 0; i < count; ++i)
    {
        const FieldCut cut = cuts[i];
        const char* first = text + cut.from;
        if (cut.shortMask != 0)
        {
            const __m128i low = Load16(first);
            const __m128i high = Load16(first + 16);
            bool plain = true;
            if constexpr (LineHasQuotes)
                plain = ((Matches(low, quotes) | Matches(high, quotes) << 16) & cut.shortMask) == 0;
            if (plain)
            {
                const std::uint32_t kept = ~(Matches(low, spaces) | Matches(high, spaces) << 16) & cut.shortMask;
                std::size_t size = 0;
                if (kept != 0)
                {
                    const int lead = std::countr_zero(kept);
                    first += lead;
                    size = static_cast<std::size_t>(32 - std::countl_zero(kept) - lead);
                    if (size == 4 && std::memcmp(first, emptyDatePattern, 4) == 0)
                        size = 0;
                }
                write[0] = ',';
                write[1] = '"';
                Store16(write + 2, Load16(first));
                Store16(write + 18, Load16(first + 16));
                write += 2 + size;
                *write++ = '"';
                continue;
            }
        }
        write = WriteField(write, limit, first, text + cut.to, LineHasQuotes);
    }
    return write;
}
#endif

#if defined(TARVELON_AVX2)
[[gnu::target("avx2"), gnu::always_inline]] inline std::uint32_t Matches(__m256i bytes, __m256i pattern)
{
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, pattern)));
}

// WriteWholeFields with 32-byte registers, and no search of the line for quotes beforehand: a
// short field's quotes come out of the same look at its bytes and are doubled here.
[[gnu::target("avx2")]] char* WriteWholeFieldsWide(const char* text, char* write, char* const limit)
{
    const __m256i spaces = _mm256_set1_epi8(' ');
    const __m256i quotes = _mm256_set1_epi8('"');
    const FieldCut* const cuts = fieldCuts;
    const Int count = fieldCount;
    for (Int i = 0; i < count; ++i)
    {
        const FieldCut cut = cuts[i];
        const char* const first = text + cut.from;
        if (cut.shortMask == 0)
        {
            write = WriteField(write, limit, first, text + cut.to, true);
            continue;
        }
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first));
        const std::uint32_t kept = ~Matches(bytes, spaces) & cut.shortMask;
        std::uint32_t quoted = Matches(bytes, quotes) & cut.shortMask;
        write[0] = ',';
        write[1] = '"';
        write += 2;
        if (kept != 0)
        {
            // The field's text is bytes [from, to) of the 32 at first.
            std::uint32_t from = static_cast<std::uint32_t>(std::countr_zero(kept));
            const std::uint32_t to = static_cast<std::uint32_t>(32 - std::countl_zero(kept));
            if (quoted == 0)
            {
                if (to - from != 4 || std::memcmp(first + from, emptyDatePattern, 4) != 0)
                {
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(write), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + from)));
                    write += to - from;
                }
            }
            else
            {
                // Each quote ends a run that is copied with it, then doubled.
                do
                {
                    const std::uint32_t quote = static_cast<std::uint32_t>(std::countr_zero(quoted));
                    quoted &= quoted - 1;
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(write), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + from)));
                    write += quote - from + 1;
                    *write++ = '"';
                    from = quote + 1;
                } while (quoted != 0);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(write), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + from)));
                write += to - from;
            }
        }
        *write++ = '"';
    }
    return write;
}

const bool haveAvx2 = __builtin_cpu_supports("avx2");
#endif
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
    const bool wholeAndShort = line.length >= layoutReach && longestRecord <= recordTextLimit;
#if defined(TARVELON_AVX2)
    if (wholeAndShort && haveAvx2)
        write = WriteWholeFieldsWide(line.text, write, limit);
    else
#endif
    if (const bool lineHasQuotes = std::memchr(line.text, '"', line.length) != nullptr; wholeAndShort)
    {
        // The common case: every field whole, and no way for the record to grow too long.
#if defined(TARVELON_SSE2)
        write = lineHasQuotes ? WriteWholeFields<true>(line.text, write, limit) : WriteWholeFields<false>(line.text, write, limit);
#else
        for (Int i = 0; i < fieldCount; ++i)
            write = WriteField(write, limit, line.text + fieldCuts[i].from, line.text + fieldCuts[i].to, lineHasQuotes);
#endif
    }
    else
    {
        // Fields take only the bytes of the line inside their range.
        for (Int i = 0; i < fieldCount && write != nullptr; ++i)
            write = WriteField(write, limit, line.text + std::min(fieldCuts[i].from, line.length),
                               line.text + std::min(fieldCuts[i].to, line.length), lineHasQuotes);
        if (write == nullptr)
            return statusOverflow;
    }
    try
    {
        // Source lines never hold a newline, so neither does the record.
        destination.WriteLine(record, static_cast<std::size_t>(write - record));
    }
    catch (const CFileException&)
    {
        return statusWriteFailure;
    }
    return statusSuccess;
}

Int ConvertFile(CStdioFile& source, CStdioFile& destination, Int skipCount)
{
    Int status = statusSuccess;
    char* lineBuffer = nullptr;
    char* recordBuffer = nullptr;
    try
    {
        std::size_t lineCapacity = lineBufferSize;
        lineBuffer = static_cast<char*>(platform::Allocate(lineBufferSize + pieceSlack));
        if (lineBuffer != nullptr)
        {
            std::memset(lineBuffer, 0, lineBufferSize + pieceSlack);
            recordBuffer = static_cast<char*>(platform::Allocate(recordBufferSize + recordSlack));
        }
        if (recordBuffer == nullptr)
            status = statusNoMemory;
        else
        {
            for (Int skipped = 0; skipped < skipCount && SkipLine(source); ++skipped)
            {
            }
            PrepareFieldCuts();
            const std::size_t keep = layoutReach;
            TextLine line;
            for (;;)
            {
                const ReadResult got = ReadSourceLine(source, lineBuffer, lineCapacity, keep, line);
                if (got == ReadResult::endOfFile)
                    break;
                if (got == ReadResult::noMemory)
                {
                    status = statusNoMemory;
                    break;
                }
                status = FormatRecord(line, recordBuffer, destination);
                if (status != statusSuccess)
                    break;
            }
            source.Close();
            destination.Close();
        }
    }
    catch (const CFileException&)
    {
        status = statusUnexpected;
    }
    platform::Release(recordBuffer);
    platform::Release(lineBuffer);
    return status;
}
