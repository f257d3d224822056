// Writing the fields of a line that holds every one of them whole, into a record that cannot
// pass the limit: the common case, made fast with SIMD. One look at the 32 bytes from a short
// field's start (at most 32 bytes wide, as most are) tells its spaces, and its quotes where the
// line may hold some; why those reads and the wide copies stay inside their buffers is the buffer
// slack note in tarvelon.h. The loop is instantiated once per instruction set (Vectors): 16-byte
// vectors (SSE2, or WebAssembly SIMD) in convert.cpp, AVX2 in short_fields_avx2.cpp, which alone
// is compiled for AVX2 and chosen when the program starts.
#pragma once

#include "tarvelon.h"

#include <bit>
#include <cstdint>
#include <cstring>

// The byte range of a field within a line. For a field of 1 to 32 bytes, shortMask has bit i set
// for each of its bytes; it is 0 for any other.
struct FieldCut
{
    std::size_t from;
    std::size_t to;
    std::uint32_t shortMask;
};

// Writes a field that is not short as `,"text"` (any field, any line).
using LongFieldWriter = char* (*)(char* write, char* limit, const char* first, const char* end);
// Writes every field of a line that holds them all whole (one loop per instruction set); the cut
// after the last one has shortMask 0.
using FieldsWriter = char* (*)(const char* text, char* write, char* limit, const FieldCut* cuts, Int count,
                               LongFieldWriter writeLong);

// The positions of the first and the last bit set in bits (not 0). Static, so that each file has
// a copy of its own, compiled for its own instruction set. The last bit written with the XOR is
// one bit scan on x86, where 32 less the count of leading zeros takes two more instructions
// without LZCNT.
[[gnu::always_inline]] static inline std::size_t FirstBit(std::uint32_t bits)
{
    return static_cast<unsigned>(__builtin_ctz(bits));
}
[[gnu::always_inline]] static inline std::size_t LastBit(std::uint32_t bits)
{
    return static_cast<unsigned>(__builtin_clz(bits)) ^ 31u;
}

// What the fields of a layout are like, for the loops that write them: all short (at most 32
// bytes) and none wide enough to hold an empty date, all short, or some longer than 32 bytes.
enum class FieldsKind : unsigned char { shortNoDates, shortWithDates, someLong };

// The first bit set in bits, or 0 when none is.
[[gnu::always_inline]] static inline std::size_t FirstBitOrZero(std::uint32_t bits)
{
    return static_cast<unsigned>(std::countr_zero(bits)) & 31u;
}

// Writes the fields [cut, end) of the line at text, each trimmed, with an empty date made empty
// and quotes doubled, from write, which is just past the first field's opening quote. *end has
// shortMask 0, so that the end needs a test only where a field is found empty or long. Vectors
// gives Spaces and Quotes (bit i set where byte i of the 32 at a pointer is a space, or a double
// quote) and Copy (32 bytes, overlapping moves allowed past both ends). Only builtins are used
// here, so that nothing this compiles into the AVX2 file can be shared with code that must run on
// any machine. Vectors also gives BitWidth (one past the last bit set, 0 for none). With mayHoldQuotes false the caller knows that the line holds no double quote, and
// the look for them is left out. With longFields false the caller knows that no field is longer
// than 32 bytes: a field with mask 0 is then empty, written as `""` here after a look at its start
// (its mask drops the bits), and writeLong is never called; otherwise such a field is tested for
// before the look.
//
// Each field's closing quote goes out with the next one's separator and opening quote, as one
// 4-byte store of `","` (its fourth byte is written over by what follows): the loop keeps `write`
// just after an opening quote. Returns the position just past the last field's `,"`, which lands
// inside the room a copy may write past a field anyway.
template <class Vectors, bool mayHoldQuotes, FieldsKind kind, std::size_t copyWidth = 32>
[[gnu::always_inline]] inline char* WriteFieldTexts(const char* const text, char* write, char* const limit, const FieldCut* cut,
                                                    const FieldCut* const end, const LongFieldWriter writeLong)
{
    constexpr bool longFields = kind == FieldsKind::someLong;
    static constexpr char closeAndOpen[4] = {'"', ',', '"', '"'};
    std::uint32_t closeOpen;
    std::memcpy(&closeOpen, closeAndOpen, sizeof closeOpen);
    if constexpr (!mayHoldQuotes && !longFields)
    {
        // Short fields without quotes: no branch on what a field holds, so that fields that are
        // empty or not, or an empty date, in no pattern, cost no mispredicted jumps. An empty
        // field copies 32 bytes from its start all the same, written over by what follows.
        std::uint32_t emptyDate;
        std::memcpy(&emptyDate, emptyDatePattern, sizeof emptyDate);
        const std::uint64_t emptyDateKey = std::uint64_t{emptyDate} << 32 | 4u;
        for (; cut != end; ++cut)
        {
            const char* const first = text + cut->from;
            const std::uint32_t kept = ~Vectors::Spaces(first) & cut->shortMask;
            // The text is bytes [from, width) of the 32 at first; from 0 and width 0 when none.
            const std::size_t from = FirstBitOrZero(kept);
            std::size_t size = Vectors::BitWidth(kept) - from;
            if constexpr (kind == FieldsKind::shortWithDates)
            {
                std::uint32_t start;
                // Inside the look's reach but for at most 3 bytes, well inside the slack.
                std::memcpy(&start, first + from, sizeof start);
                // Four bytes of text, and those of the empty date: one comparison of both.
                size = (std::uint64_t{start} << 32 | size) == emptyDateKey ? 0 : size;
            }
            // copyWidth bytes, at least the widest field: the fewer bytes, the fewer of those
            // copies cross a cache line.
            if constexpr (copyWidth == 32)
                Vectors::Copy(write, first + from);
            else
                std::memcpy(write, first + from, copyWidth);
            std::memcpy(write + size, &closeOpen, sizeof closeOpen);
            write += size + 3;
        }
        return write;
    }
    for (;; ++cut)
    {
        const std::uint32_t mask = cut->shortMask;
        const char* const first = text + cut->from;
        if constexpr (longFields)
            if (mask == 0)
            {
                // A field that is not short, or the end.
                if (cut == end)
                    return write;
                write = writeLong(write - 2, limit, first, text + cut->to) + 2;
                write[-2] = ',';
                write[-1] = '"';
                continue;
            }
        const std::uint32_t kept = ~Vectors::Spaces(first) & mask;
        std::uint32_t quoted = 0;
        if constexpr (mayHoldQuotes)
            quoted = Vectors::Quotes(first) & mask;
        if (kept == 0)
        {
            // Only spaces, or no bytes (longFields false): the field is empty, or this is the end.
            if (!longFields && cut == end)
                return write;
        }
        else if (quoted == 0)
        {
            // The field's text is bytes [from, last] of the 32 at first.
            const std::size_t last = LastBit(kept);
            const std::size_t from = FirstBit(kept);
            if (last - from != 3 || std::memcmp(first + from, emptyDatePattern, 4) != 0)
            {
                // The usual way: the closing quote stored past the text, write moved once.
                Vectors::Copy(write, first + from);
                std::memcpy(write + (last - from + 1), &closeOpen, sizeof closeOpen);
                write += last - from + 4;
                continue;
            }
        }
        else
        {
            // Each quote ends a run that is copied with it, then doubled (a quote is kept, so
            // kept is not 0).
            std::size_t from = FirstBit(kept);
            const std::size_t to = LastBit(kept) + 1;
            do
            {
                const std::size_t quote = FirstBit(quoted);
                quoted &= quoted - 1;
                Vectors::Copy(write, first + from);
                write += quote - from + 1;
                *write++ = '"';
                from = quote + 1;
            } while (quoted != 0);
            Vectors::Copy(write, first + from);
            write += to - from;
        }
        std::memcpy(write, &closeOpen, sizeof closeOpen);
        write += 3;
    }
}

// Writes the fields [cuts, end) of the line at text as `,"text"` each (WriteFieldTexts).
template <class Vectors>
[[gnu::always_inline]] inline char* WriteShortFields(const char* text, char* write, char* const limit, const FieldCut* const cuts,
                                                     const FieldCut* const end, LongFieldWriter writeLong)
{
    write[0] = ',';
    write[1] = '"';
    return WriteFieldTexts<Vectors, true, FieldsKind::someLong>(text, write + 2, limit, cuts, end, writeLong) - 2;
}

// Writes the record of the line at text from write on, where the first field's opening quote
// already is, and returns its end (WriteFieldTexts); a long first field writes its separator on
// the byte before write.
template <class Vectors, bool mayHoldQuotes, FieldsKind kind, std::size_t copyWidth>
[[gnu::always_inline]] inline char* WriteRecord(const char* text, char* write, char* const limit, const FieldCut* const cuts,
                                                const FieldCut* const end, LongFieldWriter writeLong)
{
    return WriteFieldTexts<Vectors, mayHoldQuotes, kind, copyWidth>(text, write + 1, limit, cuts, end, writeLong) - 2;
}

// What a run of whole lines is written with: the layout, and the most its record can take.
struct LineLayout
{
    const FieldCut* cuts;
    Int count;
    LongFieldWriter writeLong;
    std::size_t reach;      // a line at least this long holds every field whole
    std::size_t mostRecord; // the longest record such a line can give, at most recordTextLimit
    FieldsKind kind;
    std::size_t copyWidth;  // 8, 16 or 32: at least the widest short field
};


// How far a run of whole lines went: the source bytes taken (whole lines, each with its newline),
// where the destination's next line goes, and whether the run stopped at a line too short to hold
// every field whole.
struct LinesDone
{
    std::size_t consumed;
    char* write;
    bool stoppedAtShortLine;
};

// What a look at 64 bytes of lines tells: bit i set where byte i is a newline, and quotes not 0
// where any of them is a double quote.
struct Look64
{
    std::uint64_t newlines;
    std::uint32_t quotes;
};

// Converts the lines at text one after another while each ends with a newline inside the size
// bytes, holds every field whole, and the destination's block has room for the longest record
// (the room of CStdioFile::LineSpace: mostRecord + 2 < blockEnd - write). Each record is written
// at write by Lines::Record (at least one field), which finds the first field's opening quote in
// place (stored with the CR LF of the record before), and ends with CR LF; a CR before the
// newline is not part of the line, as text mode reads it. Record is given blockEnd as the limit:
// no record of the run reaches it. Record may write the byte before the record where longFields
// is true (no Record does so otherwise); it is put back as the newline of the record before, or
// once the run is done, as the byte before the run.
//
// Where Lines has Look (newlineBits), the newlines are found 64 bytes at a time, from the first
// byte of the text on: each look starts before the end of the size bytes, so it reads at most 63
// bytes past them, inside the read block's pieceSlack (bits past the end are dropped). Where every
// field is short, the looks also look for quotes: a line that no look with a double quote touched
// holds none, and is written by Record<false, ...>; the quotes of bytes past the end only make a
// line count as holding some. Otherwise each line's end is searched for. Every other line counts
// as holding quotes.
template <class Lines, FieldsKind kind, std::size_t copyWidth>
LinesDone WriteWholeLines(const char* const text, const std::size_t size, char* write, char* const blockEnd,
                          const LineLayout& layout)
{
    constexpr bool longFields = kind == FieldsKind::someLong;
    // The layout in locals: the stores of the records could otherwise alias it.
    const FieldCut* const cuts = layout.cuts;
    const FieldCut* const cutsEnd = cuts + layout.count;
    const LongFieldWriter writeLong = layout.writeLong;
    const std::size_t reach = layout.reach;
    const std::size_t room = layout.mostRecord + 2;
    if (room >= static_cast<std::size_t>(blockEnd - write))
        return {0, write, false};
    // A record may start before this (inside the block, as the room is less than the block left).
    const char* const lastStart = blockEnd - room;
    char* const runStart = write;
    const char beforeRun = runStart[-1];
    static constexpr char newlineAndOpen[4] = {'\r', '\n', '"', '"'};
    std::uint32_t endOpen;
    std::memcpy(&endOpen, newlineAndOpen, sizeof endOpen);
    // The first record's opening quote (every later one's goes with the CR LF before it).
    write[0] = '"';
    const char* line = text;
    const char* const end = text + size;
    bool stoppedAtShortLine = false;
    // Past this many bytes of a line without a newline, the C library's search is faster.
    constexpr std::ptrdiff_t longLine = 512;
    // Newlines not yet passed among the 64 bytes before scanned (Lines::newlineBits).
    const char* scanned = text;
    std::uint64_t newlines = 0;
    // Whether the looks also look for quotes: only where every field is short. A long field looks
    // for them itself, and with long fields in the layout the looks tend to cost more than the
    // loop saves.
    constexpr bool quoteLooks = Lines::newlineBits && !longFields;
    // A line that starts before this may hold a double quote: the end of the last look that saw
    // one, or the end of a search for a newline, which does not look for them.
    const char* quotesBefore = quoteLooks ? text : end;
    while (write < lastStart)
    {
        const char* newline = nullptr;
        if constexpr (Lines::newlineBits)
        {
            if (newlines == 0)
            {
                // Where the line becomes long (or the end, where the looks stop anyway).
                const char* const longFrom = end - line > longLine ? line + longLine : end;
                while (scanned < end)
                {
                    if (scanned >= longFrom)
                    {
                        // A long line: the rest of it is searched for at once, and the looks
                        // start again after its end.
                        const char* const found = static_cast<const char*>(std::memchr(scanned, '\n', static_cast<std::size_t>(end - scanned)));
                        if (found == nullptr)
                            break;
                        scanned = found;
                        quotesBefore = found;
                    }
                    const Look64 look = Lines::template Look<quoteLooks>(scanned);
                    newlines = look.newlines;
                    // Inside the read block's slack, as the look is.
                    const char* const next = scanned + 64;
                    if (next > end)
                        newlines &= (std::uint64_t{1} << (end - scanned)) - 1;
                    if (quoteLooks && look.quotes != 0)
                        quotesBefore = next;
                    scanned = next;
                    if (newlines != 0)
                        break;
                }
                if (newlines == 0)
                    break;
            }
            newline = scanned - 64 + __builtin_ctzll(newlines);
            newlines &= newlines - 1;
        }
        else
        {
            newline = static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
            if (newline == nullptr)
                break;
        }
        // A line longer than reach holds every field whole even without its CR.
        if (static_cast<std::size_t>(newline - line) <= reach)
        {
            std::size_t length = static_cast<std::size_t>(newline - line);
            if (length > 0 && newline[-1] == '\r')
                --length;
            if (length < reach)
            {
                stoppedAtShortLine = true;
                break;
            }
        }
        char* const recordEnd = !quoteLooks || line < quotesBefore
                                    ? Lines::template Record<true, kind, copyWidth>(line, write, blockEnd, cuts, cutsEnd, writeLong)
                                    : Lines::template Record<false, kind, copyWidth>(line, write, blockEnd, cuts, cutsEnd, writeLong);
        if constexpr (longFields)
            write[-1] = '\n';
        // CR LF and the next record's opening quote (the byte after it written over or past the
        // run, as a copy may write anyway).
        std::memcpy(recordEnd, &endOpen, sizeof endOpen);
        write = recordEnd + 2;
        line = newline + 1;
    }
    if constexpr (longFields)
        runStart[-1] = beforeRun;
    return {static_cast<std::size_t>(line - text), write, stoppedAtShortLine};
}

// The run of whole lines for the layout's kind of fields and the copies they take.
template <class Lines, FieldsKind kind>
LinesDone WriteWholeLinesCopying(const char* text, std::size_t size, char* write, char* blockEnd, const LineLayout& layout)
{
    if (layout.copyWidth <= 8)
        return WriteWholeLines<Lines, kind, 8>(text, size, write, blockEnd, layout);
    if (layout.copyWidth <= 16)
        return WriteWholeLines<Lines, kind, 16>(text, size, write, blockEnd, layout);
    return WriteWholeLines<Lines, kind, 32>(text, size, write, blockEnd, layout);
}

template <class Lines>
LinesDone WriteWholeLinesOfKind(const char* text, std::size_t size, char* write, char* blockEnd, const LineLayout& layout)
{
    switch (layout.kind)
    {
    case FieldsKind::shortNoDates:
        return WriteWholeLinesCopying<Lines, FieldsKind::shortNoDates>(text, size, write, blockEnd, layout);
    case FieldsKind::shortWithDates:
        return WriteWholeLinesCopying<Lines, FieldsKind::shortWithDates>(text, size, write, blockEnd, layout);
    default:
        return WriteWholeLines<Lines, FieldsKind::someLong, 32>(text, size, write, blockEnd, layout);
    }
}

using LinesWriter = LinesDone (*)(const char* text, std::size_t size, char* write, char* blockEnd, const LineLayout& layout);

// The AVX2 instances, when the build has them (TARVELON_AVX2).
char* WriteShortFieldsAvx2(const char* text, char* write, char* limit, const FieldCut* cuts, Int count, LongFieldWriter writeLong);
LinesDone WriteWholeLinesAvx2(const char* text, std::size_t size, char* write, char* blockEnd, const LineLayout& layout);
