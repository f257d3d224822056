// The short-field loops for machines with AVX2, BMI1 and LZCNT; this file alone is compiled with
// -mavx2 -mbmi -mlzcnt, and the program takes its loops only on a machine that has all three.
#include "short_fields.h"

#include <immintrin.h>

namespace
{
// Finds spaces, quotes and newlines with 32-byte vectors and copies field text 32 bytes at a time,
// for the shared loops of short_fields.h, which take these types as template arguments. Avx2
// serves the loops over fields; Avx2Lines finds the newlines and hands Avx2 to WriteRecord for a
// line's fields. Neither type holds state, and loads and stores are unaligned, so text may start
// at any byte.
struct Avx2
{
    static std::uint32_t Spaces(const char* at) { return Equal(at, ' '); }
    static std::uint32_t Quotes(const char* at) { return Equal(at, '"'); }
    static std::uint32_t Spaces16(const char* at)
    {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' '))));
    }
    // LZCNT gives 32 for 0, so no bits give width 0 without a branch; bits 1010 in binary give 32
    // - 28 = 4.
    static std::size_t BitWidth(std::uint32_t bits) { return 32u - _lzcnt_u32(bits); }
    static unsigned LowZeros(std::uint32_t bits) { return _tzcnt_u32(bits); }
    static unsigned HighZeros(std::uint32_t bits) { return _lzcnt_u32(bits); }

    static std::uint32_t Equal(const char* at, char byte)
    {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(byte))));
    }

    static void Copy(char* to, const char* from)
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)));
    }
};
static_assert(32 == fieldLookWidth && 16 == narrowFieldLookWidth && 32 == widestFieldCopy);

struct Avx2Lines
{
    static constexpr bool newlineBits = true;
    template <bool withQuotes>
    static Look64 Look(const char* at)
    {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32));
        const __m256i newline = _mm256_set1_epi8('\n');
        // Each mask goes through uint32_t before it is widened: a match at byte 31 makes the int
        // negative, and sign extension would then set bits 32 to 63 as false newlines. A newline
        // at byte 40 is bit 8 of the high half and lands on bit 40.
        const std::uint64_t newlines =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, newline))) |
            static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, newline)))) << 32;
        if constexpr (!withQuotes)
            return {newlines, 0};
        const __m256i quote = _mm256_set1_epi8('"');
        // The halves are merged, so quotes at bytes 5 and 37 both give bit 5: nonzero means a
        // quote somewhere in the 64 bytes.
        const __m256i quotes = _mm256_or_si256(_mm256_cmpeq_epi8(low, quote), _mm256_cmpeq_epi8(high, quote));
        return {newlines, static_cast<std::uint32_t>(_mm256_movemask_epi8(quotes))};
    }
    template <bool mayHoldQuotes, FieldsKind kind, std::size_t copyWidth, bool grouped>
    static char* Record(const char* text, char* write, char* limit, const FieldCut* cuts, const FieldCut* end, LongFieldWriter writeLong)
    {
        return WriteRecord<Avx2, mayHoldQuotes, kind, copyWidth, grouped>(text, write, limit, cuts, end, writeLong);
    }
};
static_assert(2 * 32 == newlineLookWidth);
} // namespace

char* WriteShortFieldsAvx2(const char* text, char* write, char* limit, const FieldCut* cuts, Int count, LongFieldWriter writeLong)
{
    return count > 0 ? WriteShortFields<Avx2>(text, write, limit, cuts, cuts + count, writeLong) : write;
}

LinesDone WriteWholeLinesAvx2(const char* text, std::size_t size, char* write, char* blockEnd, const FieldLayout& layout)
{
    return WriteWholeLinesOfKind<Avx2Lines>(text, size, write, blockEnd, layout);
}
