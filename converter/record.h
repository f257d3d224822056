// The rules of a record, each written once: where a field's bytes start and end in a line,
// trimming, the empty date, quote doubling and the record limit. Every writer of records uses
// them: WriteField for any field of any line, the SIMD loops (short_fields.h) through the vector
// forms next to each plain form, which are the same rule on the bit masks of one look at the 32
// bytes from a short field's first byte (bit i for byte i), and the streamed path (stream.cpp)
// through the streamed forms, the same rule on a line kept in the compact form of stream.h.
#pragma once

#include "../platform/platform.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

// --- Where a field's bytes lie in a line.
// Field i starts where the widths before it (added with the integer wrap of the edition) end; a
// negative start counts from 0, and a range that ends before it starts is empty. For a field of
// 1 to 32 bytes, shortMask has bit i set for each of its bytes; it is 0 for any other.
struct FieldCut
{
    std::size_t from;
    std::size_t to;
    std::uint32_t shortMask;
};

// The widest field the SIMD loops take in one look.
inline constexpr std::size_t shortFieldWidth = 32;

static inline std::size_t ClampToSize(long long value)
{
    if (value <= 0)
        return 0;
    return static_cast<std::size_t>(std::min<unsigned long long>(static_cast<unsigned long long>(value), SIZE_MAX));
}

// The cut of the field of `width` bytes that starts at `offset`.
static inline FieldCut CutField(Int offset, Int width)
{
    const std::size_t from = ClampToSize(offset);
    const std::size_t to = std::max(from, ClampToSize(static_cast<long long>(offset) + width));
    const std::size_t size = to - from;
    const std::uint32_t mask = size > shortFieldWidth || size == 0 ? 0u : size == shortFieldWidth ? ~0u : (1u << size) - 1u;
    return {from, to, mask};
}

// A field takes only the bytes of the line inside its range: in a line of `length` bytes, its
// bytes are [FieldStart, FieldEnd). (A streamed line's length may pass size_t.)
template <class Length>
static inline Length FieldStart(const FieldCut& cut, Length length) { return std::min<Length>(cut.from, length); }
template <class Length>
static inline Length FieldEnd(const FieldCut& cut, Length length) { return std::min<Length>(cut.to, length); }

// --- Trimming: leading and trailing spaces (only 0x20) are dropped.
// Plain form: narrows [first, end), a word at a time.
static inline void TrimSpaces(const char*& first, const char*& end)
{
    constexpr std::uint64_t eightSpaces = 0x2020202020202020u;
    // The byte order of a loaded word decides which end of it comes first in memory.
    constexpr bool littleEndian = std::endian::native == std::endian::little;
    const auto load8 = [](const char* at) {
        std::uint64_t word;
        std::memcpy(&word, at, sizeof word);
        return word;
    };
    while (end - first >= 8)
    {
        const std::uint64_t other = load8(first) ^ eightSpaces;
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
        const std::uint64_t other = load8(end - 8) ^ eightSpaces;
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
// Vector form: the bytes kept are those of the field that are not spaces; the text runs from the
// first to the last of them. FirstBit and LastBit need bits not 0; FirstBitOrZero gives 0 for
// none. Static, so that each file has a copy of its own, compiled for its own instruction set. The
// last bit written with the XOR is one bit scan on x86, where 32 less the count of leading zeros
// takes two more instructions without LZCNT.
[[gnu::always_inline]] static inline std::uint32_t KeptBits(std::uint32_t spaces, std::uint32_t shortMask)
{
    return ~spaces & shortMask;
}
[[gnu::always_inline]] static inline std::size_t FirstBit(std::uint32_t bits)
{
    return static_cast<unsigned>(__builtin_ctz(bits));
}
[[gnu::always_inline]] static inline std::size_t LastBit(std::uint32_t bits)
{
    return static_cast<unsigned>(__builtin_clz(bits)) ^ 31u;
}
[[gnu::always_inline]] static inline std::size_t FirstBitOrZero(std::uint32_t bits)
{
    return static_cast<unsigned>(std::countr_zero(bits)) & 31u;
}
// Streamed form: the text arrives as kept bytes and runs of spaces. A run is held as a count,
// added only once the text has started, and written only when a kept byte follows it: so the
// spaces before the first kept byte and after the last are dropped.
static inline std::uint64_t HoldSpaces(std::uint64_t held, std::uint64_t run, bool textStarted)
{
    return textStarted ? held + run : held;
}
static inline char* WriteHeldSpaces(char* write, std::uint64_t& held)
{
    std::memset(write, ' ', static_cast<std::size_t>(held));
    write += held;
    held = 0;
    return write;
}

// --- The empty date: a field whose trimmed text is exactly "/  /" is written empty. Each file
// has its own copy of the pattern: of a variable that files share, the MS-DOS program's link
// keeps one copy, and the references of the other files can be left on a dropped one.
static constexpr char emptyDatePattern[] = "/  /";
inline constexpr std::size_t emptyDateLength = sizeof emptyDatePattern - 1;
// Plain form: whether the bytes [first, end) are exactly the pattern.
static inline bool IsEmptyDate(const char* first, const char* end)
{
    return static_cast<std::size_t>(end - first) == emptyDateLength && std::memcmp(first, emptyDatePattern, emptyDateLength) == 0;
}
// Streamed forms, for a text written as it arrives (trimmed by the streamed form above): a text
// that is still the start of the pattern may yet become the empty date, and be written empty.
// Whether [first, end) is the start of the pattern (or all of it).
static inline bool IsEmptyDateStart(const char* first, const char* end)
{
    const std::size_t size = static_cast<std::size_t>(end - first);
    return size <= emptyDateLength && std::memcmp(first, emptyDatePattern, size) == 0;
}
// Whether the text [first, end), then `spaces` held spaces and the kept byte `byte`, is still the
// start of the pattern.
static inline bool StaysEmptyDateStart(const char* first, const char* end, std::uint64_t spaces, char byte)
{
    const std::size_t size = static_cast<std::size_t>(end - first);
    if (spaces >= emptyDateLength || size + spaces >= emptyDateLength || !IsEmptyDateStart(first, end))
        return false;
    for (std::size_t at = size; at < size + spaces; ++at)
        if (emptyDatePattern[at] != ' ')
            return false;
    return emptyDatePattern[size + spaces] == byte;
}
// Vector forms. The text [from, last] of a look is the empty date when it is 4 bytes that match.
[[gnu::always_inline]] static inline bool IsEmptyDateInLook(const char* first, std::size_t from, std::size_t last)
{
    return last - from == emptyDateLength - 1 && std::memcmp(first + from, emptyDatePattern, emptyDateLength) == 0;
}
// Without a branch: the 4 bytes from the text's start (loaded whatever the text's size: the probe
// of wide_access.h) and its size, compared with those of the empty date at once; the size of the
// text that is written.
static_assert(emptyDateLength == 4);
inline constexpr std::size_t emptyDateProbeWidth = emptyDateLength;
[[gnu::always_inline]] static inline std::uint64_t EmptyDateKey()
{
    std::uint32_t pattern;
    std::memcpy(&pattern, emptyDatePattern, sizeof pattern);
    return std::uint64_t{pattern} << 32 | emptyDateLength;
}
[[gnu::always_inline]] static inline std::size_t SizeAfterEmptyDate(const char* textStart, std::size_t size, std::uint64_t key)
{
    std::uint32_t start;
    std::memcpy(&start, textStart, sizeof start);
    return (std::uint64_t{start} << 32 | size) == key ? 0 : size;
}

// --- Quote doubling: every double quote of the text is written twice, as CSV requires.
// Plain form: copies [first, end) to write; the new write position, or null when the copy would
// pass limit.
static inline char* CopyDoublingQuotes(char* write, const char* limit, const char* first, const char* end)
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
// Streamed form (stream.cpp), a byte at a time: the bytes a byte takes once written, and its
// writing.
static inline std::size_t WrittenSize(char byte) { return byte == '"' ? 2 : 1; }
static inline char* WriteDoublingQuote(char* write, char byte)
{
    *write++ = byte;
    if (byte == '"')
        *write++ = '"';
    return write;
}
// Vector form: the text [from, to) of the look at first, with a quote at each bit of quoted (not
// 0), copied a run at a time by copy (which may write past each run), each quote doubled.
template <class Copy>
[[gnu::always_inline]] static inline char* CopyDoublingQuotesInLook(char* write, const char* first, std::size_t from, std::size_t to,
                                                             std::uint32_t quoted, Copy copy)
{
    do
    {
        const std::size_t quote = FirstBit(quoted);
        quoted &= quoted - 1;
        copy(write, first + from);
        write += quote - from + 1;
        *write++ = '"';
        from = quote + 1;
    } while (quoted != 0);
    copy(write, first + from);
    return write + (to - from);
}

// --- The record limit. A record, its newline included, may hold at most recordTextLimit
// characters: the record buffer keeps two bytes for the terminator and the rule that writing
// stays strictly below its end. Each field is written as `,"text"`; the record starts after the
// first field's separator.
inline constexpr std::size_t recordBufferSize = 10767;
inline constexpr std::size_t recordTextLimit = recordBufferSize - 2;
// The bytes past recordBufferSize that the fast paths' stores reach at most (wide_access.h).
inline constexpr std::size_t recordSlack = 28;
// What a field adds to its text: the separator and the opening quote, then the closing quote.
inline constexpr std::size_t fieldOpening = 2;
inline constexpr std::size_t fieldClosing = 1;
// The record's newline counts as one character of it.
inline constexpr std::size_t recordNewline = 1;
// Whether a field of `size` bytes of text (quotes not doubled) fits before limit, with the
// record's newline after it. The field's frame, written around its text: `,"` and `"`.
static inline bool FieldFits(std::size_t size, const char* write, const char* limit)
{
    return size + fieldOpening + fieldClosing + recordNewline <= static_cast<std::size_t>(limit - write);
}
static inline char* OpenField(char* write)
{
    write[0] = ',';
    write[1] = '"';
    return write + fieldOpening;
}
static inline char* CloseField(char* write)
{
    write[0] = '"';
    return write + fieldClosing;
}
// The end a field's text may not pass: room stays for its closing quote and the newline.
static inline char* TextLimit(char* limit) { return limit - (fieldClosing + recordNewline); }
// Streamed form, for a text written a few bytes at a time: whether `size` more bytes fit at write
// before TextLimit(limit), which write may already have passed (by the empty date's bytes).
static inline bool TextFits(const char* write, char* limit, std::uint64_t size)
{
    const std::ptrdiff_t room = TextLimit(limit) - write;
    return room >= 0 && static_cast<std::uint64_t>(room) >= size;
}
// Each field is written with the separator before it, so the record starts after the first one
// (none without fields), and may not pass recordTextLimit bytes on.
static inline char* RecordStart(char* recordBuffer, Int fieldCount) { return fieldCount > 0 ? recordBuffer + 1 : recordBuffer; }
// The longest record a line can give from fields of these sizes, every byte a doubled quote: the
// newline, and for each field its text twice over with what surrounds it.
static inline unsigned long long LongestRecordPart(std::size_t fieldSize)
{
    return fieldOpening + fieldClosing + 2ull * fieldSize;
}
inline constexpr unsigned long long emptyRecordLength = recordNewline;

// --- One field, by every rule above: the bytes [first, end) of the line trimmed, an empty date
// made empty, quotes doubled, written as `,"text"`. Any field, any line. Returns the new write
// position, or null when the field and the record's newline would pass limit. Defined once (in
// convert.cpp), so that no copy of it is compiled for AVX2.
char* WriteField(char* write, char* limit, const char* first, const char* end);
