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
template <class Vectors>
char* WriteShortFields(const char* text, char* write, char* const limit, const FieldCut* const cuts, const Int count,
                       LongFieldWriter writeLong)
{
    for (Int i = 0; i < count; ++i)
    {
        const FieldCut cut = cuts[i];
        const char* const first = text + cut.from;
        if (cut.shortMask == 0)
        {
            write = writeLong(write, limit, first, text + cut.to);
            continue;
        }
        const Look32 look = Vectors::Look(first);
        const std::uint32_t kept = ~look.spaces & cut.shortMask;
        std::uint32_t quoted = look.quotes & cut.shortMask;
        write[0] = ',';
        write[1] = '"';
        write += 2;
        if (kept != 0)
        {
            // The field's text is bytes [from, to) of the 32 at first.
            std::uint32_t from = static_cast<std::uint32_t>(__builtin_ctz(kept));
            const std::uint32_t to = static_cast<std::uint32_t>(32 - __builtin_clz(kept));
            if (quoted == 0)
            {
                if (to - from != 4 || std::memcmp(first + from, emptyDatePattern, 4) != 0)
                {
                    Vectors::Copy(write, first + from);
                    write += to - from;
                }
            }
            else
            {
                // Each quote ends a run that is copied with it, then doubled.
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
        }
        *write++ = '"';
    }
    return write;
}

// The AVX2 instance, when the build has it (TARVELON_AVX2).
char* WriteShortFieldsAvx2(const char* text, char* write, char* limit, const FieldCut* cuts, Int count, LongFieldWriter writeLong);
