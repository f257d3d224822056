// Writing the fields of a line that holds every one of them whole, into a record that cannot
// pass the limit: the common case, made fast with SIMD. One look at the 32 bytes from a short
// field's start (at most 32 bytes wide, as most are) tells its spaces and quotes; why those reads
// and the wide copies stay inside their buffers is the buffer slack note in tarvelon.h. The loop is
// instantiated once per instruction set (Vectors): SSE2 in convert.cpp, AVX2 in
// short_fields_avx2.cpp, which alone is compiled for AVX2 and chosen when the program starts.
#pragma once

#include "tarvelon.h"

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

// What one look at 32 bytes tells: bit i set where byte i is a space, or a double quote.
struct Look32
{
    std::uint32_t spaces;
    std::uint32_t quotes;
};

// Writes a field that is not short as `,"text"` (any field, any line).
using LongFieldWriter = char* (*)(char* write, char* limit, const char* first, const char* end);
// Writes every field of a line that holds them all whole (one loop per instruction set).
using FieldsWriter = char* (*)(const char* text, char* write, char* limit, const FieldCut* cuts, Int count,
                               LongFieldWriter writeLong);

// Writes every field of the line at text as `,"text"`, trimmed, with an empty date made empty and
// quotes doubled. Vectors gives Look (32 bytes at a pointer) and Copy (32 bytes, overlapping
// moves allowed past both ends). Only builtins are used here, so that nothing this compiles into
// the AVX2 file can be shared with code that must run on any machine.
//
// Each field's closing quote goes out with the next one's separator and opening quote, as one
// 4-byte store of `","` (its fourth byte is written over by what follows): the loop keeps
// `write` just after an opening quote, and the last field's `,"` lands past the returned end,
// inside the room a copy may write past a field anyway.
template <class Vectors>
[[gnu::always_inline]] inline char* WriteShortFields(const char* text, char* write, char* const limit, const FieldCut* const cuts, const Int count,
                       LongFieldWriter writeLong)
{
    if (count <= 0)
        return write;
    static constexpr char closeAndOpen[4] = {'"', ',', '"', '"'};
    std::uint32_t closeOpen;
    std::memcpy(&closeOpen, closeAndOpen, sizeof closeOpen);
    write[0] = ',';
    write[1] = '"';
    write += 2;
    const FieldCut* const end = cuts + count;
    for (const FieldCut* cut = cuts; cut != end; ++cut)
    {
        const std::uint32_t mask = cut->shortMask;
        const char* const first = text + cut->from;
        if (mask == 0)
        {
            write = writeLong(write - 2, limit, first, text + cut->to) + 2;
            write[-2] = ',';
            write[-1] = '"';
            continue;
        }
        const Look32 look = Vectors::Look(first);
        const std::uint32_t kept = ~look.spaces & mask;
        std::uint32_t quoted = look.quotes & mask;
        if (quoted == 0)
        {
            if (kept != 0)
            {
                // The field's text is bytes [from, to) of the 32 at first.
                const std::uint32_t from = static_cast<std::uint32_t>(__builtin_ctz(kept));
                const std::uint32_t size = static_cast<std::uint32_t>(32 - __builtin_clz(kept)) - from;
                if (size != 4 || std::memcmp(first + from, emptyDatePattern, 4) != 0)
                {
                    Vectors::Copy(write, first + from);
                    write += size;
                }
            }
        }
        else
        {
            // Each quote ends a run that is copied with it, then doubled (a quote is kept, so
            // kept is not 0).
            std::uint32_t from = static_cast<std::uint32_t>(__builtin_ctz(kept));
            const std::uint32_t to = static_cast<std::uint32_t>(32 - __builtin_clz(kept));
            do
            {
                const std::uint32_t quote = static_cast<std::uint32_t>(__builtin_ctz(quoted));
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
    return write - 2;
}

// What a run of whole lines is written with: the layout, and the most its record can take.
struct LineLayout
{
    const FieldCut* cuts;
    Int count;
    LongFieldWriter writeLong;
    std::size_t reach;      // a line at least this long holds every field whole
    std::size_t mostRecord; // the longest record such a line can give, at most recordTextLimit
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

// Converts the lines at text one after another while each ends with a newline inside the size
// bytes, holds every field whole, and the destination's block has room for the longest record
// (the room of CStdioFile::LineSpace: mostRecord + 2 < blockEnd - write). Each record is written
// at write by Lines::Fields, the first field's separator on the byte before, which is put back,
// and ends with CR LF; a CR before the newline is not part of the line, as text mode reads it.
// Where Lines has Newlines (bit i set where byte i of the 64 at a pointer is a newline), the
// newlines are found 64 bytes at a time, from the first byte of the text on: each look starts
// before the end of the size bytes, so it reads at most 63 bytes past them, inside the read
// block's pieceSlack (bits past the end are dropped); otherwise each line's end is searched for.
template <class Lines>
LinesDone WriteWholeLines(const char* const text, const std::size_t size, char* write, char* const blockEnd,
                          const LineLayout& layout)
{
    // The layout in locals: the stores of the records could otherwise alias it.
    const FieldCut* const cuts = layout.cuts;
    const Int count = layout.count;
    const LongFieldWriter writeLong = layout.writeLong;
    const std::size_t reach = layout.reach;
    const std::size_t room = layout.mostRecord + 2;
    const char* line = text;
    const char* const end = text + size;
    bool stoppedAtShortLine = false;
    // Past this many bytes of a line without a newline, the C library's search is faster.
    constexpr std::ptrdiff_t longLine = 512;
    // Newlines not yet passed among the 64 bytes before scanned (Lines::newlineBits).
    const char* scanned = text;
    std::uint64_t newlines = 0;
    while (room < static_cast<std::size_t>(blockEnd - write))
    {
        const char* newline = nullptr;
        if constexpr (Lines::newlineBits)
        {
            while (newlines == 0 && scanned < end)
            {
                if (scanned - line >= longLine)
                {
                    // A long line: the rest of it is searched for at once, and the looks start
                    // again after its end.
                    const char* const found = static_cast<const char*>(std::memchr(scanned, '\n', static_cast<std::size_t>(end - scanned)));
                    if (found == nullptr)
                        break;
                    scanned = found;
                }
                newlines = Lines::Newlines(scanned);
                if (end - scanned < 64)
                    newlines &= (std::uint64_t{1} << (end - scanned)) - 1;
                scanned += 64;
            }
            if (newlines == 0)
                break;
            newline = scanned - 64 + __builtin_ctzll(newlines);
            newlines &= newlines - 1;
        }
        else
        {
            newline = static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
            if (newline == nullptr)
                break;
        }
        std::size_t length = static_cast<std::size_t>(newline - line);
        if (length > 0 && newline[-1] == '\r')
            --length;
        if (length < reach)
        {
            stoppedAtShortLine = true;
            break;
        }
        const char before = write[-1];
        char* const recordEnd = Lines::Fields(line, write - 1, write + recordTextLimit, cuts, count, writeLong);
        write[-1] = before;
        recordEnd[0] = '\r';
        recordEnd[1] = '\n';
        write = recordEnd + 2;
        line = newline + 1;
    }
    return {static_cast<std::size_t>(line - text), write, stoppedAtShortLine};
}

using LinesWriter = LinesDone (*)(const char* text, std::size_t size, char* write, char* blockEnd, const LineLayout& layout);

// The AVX2 instances, when the build has them (TARVELON_AVX2).
char* WriteShortFieldsAvx2(const char* text, char* write, char* limit, const FieldCut* cuts, Int count, LongFieldWriter writeLong);
LinesDone WriteWholeLinesAvx2(const char* text, std::size_t size, char* write, char* blockEnd, const LineLayout& layout);
