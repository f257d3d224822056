// Writing the fields of a line that holds every one of them whole, into a record that cannot
// pass the limit: the common case, made fast with SIMD. One look at the 32 bytes from a short
// field's start (at most 32 bytes wide, as most are) tells its spaces, and its quotes where the
// line may hold some; the rules applied to what the look tells are the vector forms of record.h,
// and how far each look, probe, store and copy may reach is checked against the buffers' slack in
// wide_access.h. The loops are instantiated once per instruction set (Vectors, Lines): 16-byte
// vectors (SSE2, or WebAssembly SIMD) in short_fields_16.cpp, AVX2 in short_fields_avx2.cpp,
// which alone is compiled for AVX2 and chosen when the program starts. Only builtins and the
// static routines of record.h are used here, so that nothing compiled into the AVX2 file can be
// shared with code that must run on any machine.
#pragma once

#include "layout.h"
#include "wide_access.h"

#include <cstdint>
#include <cstring>

// Whether the build has 16-byte vectors (SSE2, or WebAssembly SIMD); TARVELON_NO_SIMD turns SIMD
// off, so that the tests run every path.
#if (defined(__SSE2__) || defined(__wasm_simd128__)) && !defined(TARVELON_NO_SIMD)
#define TARVELON_VECTORS16 1
#endif

// Vectors gives Spaces and Quotes (bit i set where byte i of the 32 at a pointer is a space, or a
// double quote), Spaces16 (the same of the 16 at a pointer), BitWidth (one past the last bit set,
// 0 for none), LowZeros and HighZeros (the zero bits below the lowest bit set and above the
// highest, 32 for none, without a branch) and Copy (32 bytes, overlapping moves allowed past both
// ends).

// Each field's closing quote goes out with the next one's separator and opening quote, as one
// 4-byte store of `","` (its fourth byte is written over by what follows): the loops keep `write`
// just after an opening quote.
[[gnu::always_inline]] static inline std::uint32_t CloseAndOpen()
{
    static constexpr char closeAndOpen[closeOpenStoreWidth] = {'"', ',', '"', '"'};
    std::uint32_t word;
    std::memcpy(&word, closeAndOpen, sizeof word);
    return word;
}

// Short fields without quotes: no branch on what a field holds, so that fields that are empty or
// not, or an empty date, in no pattern, cost no mispredicted jumps. An empty field copies
// copyWidth bytes all the same, written over by what follows. One field; where the next goes.
template <class Vectors, bool withDates, std::size_t copyWidth>
[[gnu::always_inline]] inline char* WriteShortPlainField(const char* const text, char* const write, const FieldCut* const field,
                                                         const std::uint32_t closeOpen, const std::uint64_t emptyDateKey)
{
    const char* const first = text + field->from;
    std::size_t from;
    std::size_t size;
    if constexpr (copyWidth <= narrowFieldLookWidth)
    {
        // No field is wider than 16 bytes: a 16-byte look, which crosses a cache line less
        // often, and the text's size from both bit scans at once. For no bytes kept both scans
        // give 32, so that the size is 0 (a text of 1 to 16 bytes keeps its size) and the copy
        // starts 32 bytes on (narrowEmptyCopyReach).
        const std::uint32_t kept = KeptBits(Vectors::Spaces16(first), field->shortMask);
        const unsigned before = Vectors::LowZeros(kept);
        const unsigned after = Vectors::HighZeros(kept);
        from = before;
        size = (0u - (before + after)) & (shortFieldWidth - 1);
    }
    else
    {
        const std::uint32_t kept = KeptBits(Vectors::Spaces(first), field->shortMask);
        // The text is bytes [from, width) of the 32 at first; from 0 and width 0 when none.
        from = FirstBitOrZero(kept);
        size = Vectors::BitWidth(kept) - from;
    }
    if constexpr (withDates)
        size = SizeAfterEmptyDate(first + from, size, emptyDateKey);
    // copyWidth bytes, at least the widest field: the fewer bytes, the fewer of those copies
    // cross a cache line.
    if constexpr (copyWidth == 32)
        Vectors::Copy(write, first + from);
    else
        std::memcpy(write, first + from, copyWidth);
    std::memcpy(write + size, &closeOpen, sizeof closeOpen);
    return write + size + 3;
}

// The fields [cut, end) of a line by WriteShortPlainField; there is at least one. Where grouped
// (many fields of at most 16 bytes), fieldsATurn a turn, after the first (count % fieldsATurn).
inline constexpr std::ptrdiff_t fieldsATurn = 4;
template <class Vectors, bool withDates, std::size_t copyWidth, bool grouped>
[[gnu::always_inline]] inline char* WriteShortPlainFields(const char* const text, char* write, const FieldCut* cut,
                                                          const FieldCut* const end)
{
    const std::uint32_t closeOpen = CloseAndOpen();
    const std::uint64_t emptyDateKey = EmptyDateKey();
    if constexpr (grouped)
    {
        for (std::ptrdiff_t first = (end - cut) % fieldsATurn; first > 0; --first)
            write = WriteShortPlainField<Vectors, withDates, copyWidth>(text, write, cut++, closeOpen, emptyDateKey);
        for (; cut != end; cut += fieldsATurn)
        {
            write = WriteShortPlainField<Vectors, withDates, copyWidth>(text, write, cut, closeOpen, emptyDateKey);
            write = WriteShortPlainField<Vectors, withDates, copyWidth>(text, write, cut + 1, closeOpen, emptyDateKey);
            write = WriteShortPlainField<Vectors, withDates, copyWidth>(text, write, cut + 2, closeOpen, emptyDateKey);
            write = WriteShortPlainField<Vectors, withDates, copyWidth>(text, write, cut + 3, closeOpen, emptyDateKey);
        }
        return write;
    }
    do
        write = WriteShortPlainField<Vectors, withDates, copyWidth>(text, write, cut, closeOpen, emptyDateKey);
    while (++cut != end);
    return write;
}

// Any fields: a field with mask 0 is long (longFields true: written by writeLong, tested for
// before the look) or empty (written as `""` after a look at its start, whose mask drops the
// bits); *end has mask 0, so that the end needs a test only there.
template <class Vectors, bool mayHoldQuotes, bool longFields>
[[gnu::always_inline]] inline char* WriteAnyFields(const char* const text, char* write, char* const limit, const FieldCut* cut,
                                                   const FieldCut* const end, const LongFieldWriter writeLong)
{
    const std::uint32_t closeOpen = CloseAndOpen();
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
        const std::uint32_t kept = KeptBits(Vectors::Spaces(first), mask);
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
            if (!IsEmptyDateInLook(first, from, last))
            {
                // The usual way: the closing quote stored past the text, write moved once.
                Vectors::Copy(write, first + from);
                std::memcpy(write + (last - from + 1), &closeOpen, sizeof closeOpen);
                write += last - from + 4;
                continue;
            }
        }
        else
            // A quote is kept, so kept is not 0.
            write = CopyDoublingQuotesInLook(write, first, FirstBit(kept), LastBit(kept) + 1, quoted, Vectors::Copy);
        std::memcpy(write, &closeOpen, sizeof closeOpen);
        write += 3;
    }
}

// Writes the fields [cut, end) of the line at text, each trimmed, with an empty date made empty
// and quotes doubled, from write, which is just past the first field's opening quote. With
// mayHoldQuotes false the caller knows that the line holds no double quote, and the look for them
// is left out; with a kind other than someLong the caller knows that no field is longer than 32
// bytes, and writeLong is never called. Returns the position just past the last field's `,"`,
// which lands inside the room a copy may write past a field anyway.
template <class Vectors, bool mayHoldQuotes, FieldsKind kind, std::size_t copyWidth = 32, bool grouped = false>
[[gnu::always_inline]] inline char* WriteFieldTexts(const char* const text, char* write, char* const limit, const FieldCut* cut,
                                                    const FieldCut* const end, const LongFieldWriter writeLong)
{
    constexpr bool longFields = kind == FieldsKind::someLong;
    if constexpr (!mayHoldQuotes && !longFields)
        return WriteShortPlainFields<Vectors, kind == FieldsKind::shortWithDates, copyWidth, grouped>(text, write, cut, end);
    else
        return WriteAnyFields<Vectors, mayHoldQuotes, longFields>(text, write, limit, cut, end, writeLong);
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
template <class Vectors, bool mayHoldQuotes, FieldsKind kind, std::size_t copyWidth, bool grouped>
[[gnu::always_inline]] inline char* WriteRecord(const char* text, char* write, char* const limit, const FieldCut* const cuts,
                                                const FieldCut* const end, LongFieldWriter writeLong)
{
    return WriteFieldTexts<Vectors, mayHoldQuotes, kind, copyWidth, grouped>(text, write + 1, limit, cuts, end, writeLong) - 2;
}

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

// Where the newlines of a run of lines are found, where Lines has Look (newlineBits): 64 bytes at
// a time, from the first byte of the text on. Each look starts before the end of the text, so it
// reads at most newlineLookReach bytes past it, inside the read block's pieceSlack (bits past the
// end are dropped). Where quoteLooks, the looks also look for quotes: a line that starts at or
// past quotesBefore holds none (the quotes of bytes past the end only make a line count as holding
// some). Past longLine bytes of a line without a newline, the C library's search is faster; it
// does not look for quotes. Looks on from scanned until some newline is found (the bits of those
// among the 64 bytes before scanned are in newlines): false at the end.
template <class Lines, bool quoteLooks>
[[gnu::always_inline]] inline bool LookForNewlines(const char* const line, const char* const end, const char*& scanned,
                                                   std::uint64_t& newlines, const char*& quotesBefore)
{
    constexpr std::ptrdiff_t longLine = 512;
    // Where the line becomes long (or the end, where the looks stop anyway).
    const char* const longFrom = end - line > longLine ? line + longLine : end;
    const auto look = [&] {
        const Look64 seen = Lines::template Look<quoteLooks>(scanned);
        newlines = seen.newlines;
        const char* const next = scanned + newlineLookWidth;
        if (next > end)
            newlines &= (std::uint64_t{1} << (end - scanned)) - 1;
        if (quoteLooks && seen.quotes != 0)
            quotesBefore = next;
        scanned = next;
        return newlines != 0;
    };
    while (scanned < longFrom)
        if (look())
            return true;
    if (scanned >= end)
        return false;
    // A long line: the rest of it is searched for at once, and the looks start again at its end.
    const char* const found = static_cast<const char*>(std::memchr(scanned, lineFeed, static_cast<std::size_t>(end - scanned)));
    if (found == nullptr)
        return false;
    scanned = found;
    quotesBefore = found;
    return look();
}

// Writes the record of the line at line from write (Lines::Record; with mayHoldQuotes false the
// line is known to hold no double quote), then its CR LF with the next record's opening quote,
// one store (the byte after it written over or past the run, as a copy may write anyway); where
// the next record goes. A long first field's separator, written on the byte before the record,
// is put back as the newline of the record before.
template <class Lines, FieldsKind kind, std::size_t copyWidth, bool grouped>
[[gnu::always_inline]] inline char* WriteLineRecord(const char* const line, char* const write, char* const blockEnd,
                                                    const FieldCut* const cuts, const FieldCut* const cutsEnd,
                                                    const LongFieldWriter writeLong, const bool mayHoldQuotes, const std::uint32_t endOpen)
{
    char* const recordEnd = mayHoldQuotes ? Lines::template Record<true, kind, copyWidth, grouped>(line, write, blockEnd, cuts, cutsEnd, writeLong)
                                          : Lines::template Record<false, kind, copyWidth, grouped>(line, write, blockEnd, cuts, cutsEnd, writeLong);
    if constexpr (kind == FieldsKind::someLong)
        write[-1] = '\n';
    std::memcpy(recordEnd, &endOpen, sizeof endOpen);
    return recordEnd + 2;
}

// Converts the lines at text one after another while each ends with a newline inside the size
// bytes, holds every field whole, and the destination's block has room for the longest record
// (the room of CStdioFile::LineSpace: longestRecord + 2 < blockEnd - write). Each record is
// written at write by Lines::Record (at least one field), which finds the first field's opening
// quote in place (stored with the CR LF of the record before), and ends with CR LF; a line's text
// is as text mode reads it (LineTextLength). Record is given blockEnd as the limit: no record of
// the run reaches it. Record may write the byte before the record where longFields is true (no
// Record does so otherwise); it is put back as the newline of the record before, or once the run
// is done, as the byte before the run. Where every field is short, a line that no look with a
// double quote touched holds none, and is written by Record<false, ...>; every other line counts
// as holding quotes. Each instance is a function of its own: inlined into one, the registers of
// every loop are allotted together, and a change to one loop moves the others' costs.
template <class Lines, FieldsKind kind, std::size_t copyWidth, bool grouped>
[[gnu::noinline]] LinesDone WriteWholeLines(const char* const text, const std::size_t size, char* write, char* const blockEnd,
                                            const FieldLayout& layout)
{
    constexpr bool longFields = kind == FieldsKind::someLong;
    // The layout in locals: the stores of the records could otherwise alias it.
    const FieldCut* const cuts = layout.cuts;
    const FieldCut* const cutsEnd = cuts + layout.count;
    const LongFieldWriter writeLong = layout.writeLong;
    const std::size_t reach = layout.reach;
    const std::size_t room = static_cast<std::size_t>(layout.longestRecord) + 2;
    if (room >= static_cast<std::size_t>(blockEnd - write))
        return {0, write, false};
    // A record may start before this (inside the block, as the room is less than the block left).
    const char* const lastStart = blockEnd - room;
    char* const runStart = write;
    const char beforeRun = runStart[-1];
    static constexpr char newlineAndOpen[recordEndStoreWidth] = {'\r', '\n', '"', '"'};
    std::uint32_t endOpen;
    std::memcpy(&endOpen, newlineAndOpen, sizeof endOpen);
    // The first record's opening quote (every later one's goes with the CR LF before it).
    write[0] = '"';
    const char* line = text;
    const char* const end = text + size;
    bool stoppedAtShortLine = false;
    // With long fields in the layout the quote looks tend to cost more than the loop saves, and a
    // long field looks for quotes itself.
    constexpr bool quoteLooks = Lines::newlineBits && !longFields;
    const char* scanned = text;
    std::uint64_t newlines = 0;
    const char* quotesBefore = quoteLooks ? text : end;
    while (write < lastStart)
    {
        const char* newline = nullptr;
        if constexpr (Lines::newlineBits)
        {
            if (newlines == 0 && !LookForNewlines<Lines, quoteLooks>(line, end, scanned, newlines, quotesBefore))
                break;
            newline = scanned - newlineLookWidth + __builtin_ctzll(newlines);
            newlines &= newlines - 1;
        }
        else
        {
            // Each line's end searched for.
            newline = static_cast<const char*>(std::memchr(line, lineFeed, static_cast<std::size_t>(end - line)));
            if (newline == nullptr)
                break;
        }
        // A line longer than reach holds every field whole even without its CR.
        if (static_cast<std::size_t>(newline - line) <= reach && LineTextLength(line, newline) < reach)
        {
            stoppedAtShortLine = true;
            break;
        }
        write = WriteLineRecord<Lines, kind, copyWidth, grouped>(line, write, blockEnd, cuts, cutsEnd, writeLong,
                                                        !quoteLooks || line < quotesBefore, endOpen);
        line = newline + 1;
    }
    if constexpr (longFields)
        runStart[-1] = beforeRun;
    return {static_cast<std::size_t>(line - text), write, stoppedAtShortLine};
}

// The run of whole lines for the layout's kind of fields and the copies they take.
inline constexpr Int manyNarrowFields = 8;
template <class Lines, FieldsKind kind>
LinesDone WriteWholeLinesCopying(const char* text, std::size_t size, char* write, char* blockEnd, const FieldLayout& layout)
{
    // Many fields of at most 16 bytes go several a turn: the loop's own steps are a tenth of what
    // a field costs; with few fields, the steps around the loop cost more than that saves.
    const bool many = layout.count >= manyNarrowFields;
    if (layout.widestShortField <= 8)
        return many ? WriteWholeLines<Lines, kind, 8, true>(text, size, write, blockEnd, layout)
                    : WriteWholeLines<Lines, kind, 8, false>(text, size, write, blockEnd, layout);
    if (layout.widestShortField <= 16)
        return many ? WriteWholeLines<Lines, kind, 16, true>(text, size, write, blockEnd, layout)
                    : WriteWholeLines<Lines, kind, 16, false>(text, size, write, blockEnd, layout);
    return WriteWholeLines<Lines, kind, 32, false>(text, size, write, blockEnd, layout);
}

template <class Lines>
LinesDone WriteWholeLinesOfKind(const char* text, std::size_t size, char* write, char* blockEnd, const FieldLayout& layout)
{
    switch (layout.kind)
    {
    case FieldsKind::shortNoDates:
        return WriteWholeLinesCopying<Lines, FieldsKind::shortNoDates>(text, size, write, blockEnd, layout);
    case FieldsKind::shortWithDates:
        return WriteWholeLinesCopying<Lines, FieldsKind::shortWithDates>(text, size, write, blockEnd, layout);
    default:
        return WriteWholeLines<Lines, FieldsKind::someLong, 32, false>(text, size, write, blockEnd, layout);
    }
}

// The instances of each instruction set the build has: 16-byte vectors (TARVELON_VECTORS16,
// short_fields_16.cpp) and AVX2 (TARVELON_AVX2, short_fields_avx2.cpp).
char* WriteShortFields16(const char* text, char* write, char* limit, const FieldCut* cuts, Int count, LongFieldWriter writeLong);
LinesDone WriteWholeLines16(const char* text, std::size_t size, char* write, char* blockEnd, const FieldLayout& layout);
char* WriteShortFieldsAvx2(const char* text, char* write, char* limit, const FieldCut* cuts, Int count, LongFieldWriter writeLong);
LinesDone WriteWholeLinesAvx2(const char* text, std::size_t size, char* write, char* blockEnd, const FieldLayout& layout);
