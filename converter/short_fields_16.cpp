// The short-field loops with 16-byte vectors: SSE2 on x86 (every x86-64 machine has it), or
// WebAssembly SIMD in the page. Built when the target has them (TARVELON_VECTORS16).
#include "short_fields.h"

#include <bit>

#if defined(TARVELON_VECTORS16)
#if defined(__SSE2__)
#include <emmintrin.h>
#else
#include <wasm_simd128.h>
#endif

namespace
{
#if defined(__SSE2__)
using Bytes16 = __m128i;
Bytes16 Load16(const char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }
void Store16(char* to, Bytes16 bytes) { _mm_storeu_si128(reinterpret_cast<__m128i*>(to), bytes); }
Bytes16 Equal16(Bytes16 bytes, char byte) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(byte)); }
Bytes16 Or16(Bytes16 a, Bytes16 b) { return _mm_or_si128(a, b); }
Bytes16 None16() { return _mm_setzero_si128(); }
// Bit i stands for byte i and the upper 16 bits are 0, so Equal can OR a second vector's bits in
// there.
std::uint32_t Bits16(Bytes16 bytes) { return static_cast<std::uint32_t>(_mm_movemask_epi8(bytes)); }
#else
using Bytes16 = v128_t;
Bytes16 Load16(const char* at) { return wasm_v128_load(at); }
void Store16(char* to, Bytes16 bytes) { wasm_v128_store(to, bytes); }
Bytes16 Equal16(Bytes16 bytes, char byte) { return wasm_i8x16_eq(bytes, wasm_i8x16_splat(byte)); }
Bytes16 Or16(Bytes16 a, Bytes16 b) { return wasm_v128_or(a, b); }
Bytes16 None16() { return wasm_i64x2_splat(0); }
std::uint32_t Bits16(Bytes16 bytes) { return static_cast<std::uint32_t>(wasm_i8x16_bitmask(bytes)); }
#endif

// The field loop's looks and copies, two 16-byte vectors at a time.
struct Vectors16
{
    static std::uint32_t Spaces(const char* at) { return Equal(at, ' '); }
    static std::uint32_t Quotes(const char* at) { return Equal(at, '"'); }
    static std::uint32_t Spaces16(const char* at) { return Bits16(Equal16(Load16(at), ' ')); }
    // One bit scan, over the bits moved up by one with bit 0 set (so that none gives 0).
    static std::size_t BitWidth(std::uint32_t bits)
    {
        // The set bit 0 keeps the argument from being 0, for which __builtin_clzll is undefined,
        // and the 64-bit width keeps bit 31 through the shift. For bits 1010 in binary the scan
        // sees 10101 and counts 59 leading zeros, and 59 ^ 63 gives 4; with no bits it is 63 ^ 63,
        // or 0.
        return static_cast<unsigned>(__builtin_clzll(static_cast<std::uint64_t>(bits) << 1 | 1u)) ^ 63u;
    }
    static unsigned LowZeros(std::uint32_t bits) { return static_cast<unsigned>(std::countr_zero(bits)); }
    static unsigned HighZeros(std::uint32_t bits) { return static_cast<unsigned>(std::countl_zero(bits)); }

    static std::uint32_t Equal(const char* at, char byte)
    {
        return Bits16(Equal16(Load16(at), byte)) | Bits16(Equal16(Load16(at + 16), byte)) << 16;
    }

    static void Copy(char* to, const char* from)
    {
        // Both stores happen whatever the field's length, so to needs 32 writable bytes. The
        // second load comes after the first store, so that store must not reach the source bytes
        // still to be read.
        Store16(to, Load16(from));
        Store16(to + 16, Load16(from + 16));
    }
};
static_assert(2 * 16 == fieldLookWidth && 16 == narrowFieldLookWidth && 2 * 16 == widestFieldCopy);

struct Lines16
{
    static constexpr bool newlineBits = true;
    template <bool withQuotes>
    static Look64 Look(const char* at)
    {
        std::uint64_t bits = 0;
        // The matches of all four vectors are merged here, so the result tells whether the 64
        // bytes hold a quote, but not in which vector. That takes one Bits16 instead of four.
        Bytes16 quotes = None16();
        for (int i = 0; i < 4; ++i)
        {
            const Bytes16 bytes = Load16(at + 16 * i);
            // Widened before the shift, which goes up to 48. A newline at byte 37 is bit 5 of
            // vector 2 and lands on bit 5 + 32 = 37.
            bits |= static_cast<std::uint64_t>(Bits16(Equal16(bytes, '\n'))) << (16 * i);
            if constexpr (withQuotes)
                quotes = Or16(quotes, Equal16(bytes, '"'));
        }
        return {bits, Bits16(quotes)};
    }
    template <bool mayHoldQuotes, FieldsKind kind, std::size_t copyWidth, bool grouped>
    static char* Record(const char* text, char* write, char* limit, const FieldCut* cuts, const FieldCut* end, LongFieldWriter writeLong)
    {
        return WriteRecord<Vectors16, mayHoldQuotes, kind, copyWidth, grouped>(text, write, limit, cuts, end, writeLong);
    }
};
static_assert(4 * 16 == newlineLookWidth);
} // namespace

char* WriteShortFields16(const char* text, char* write, char* limit, const FieldCut* cuts, Int count, LongFieldWriter writeLong)
{
    // With no cuts nothing is written and write comes back as it was, so the loop is entered with
    // at least one cut.
    return count > 0 ? WriteShortFields<Vectors16>(text, write, limit, cuts, cuts + count, writeLong) : write;
}

LinesDone WriteWholeLines16(const char* text, std::size_t size, char* write, char* blockEnd, const FieldLayout& layout)
{
    return WriteWholeLinesOfKind<Lines16>(text, size, write, blockEnd, layout);
}
#endif
