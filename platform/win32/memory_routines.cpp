// The byte search of the Windows program, in place of the C run time's (msvcrt.dll, whose memchr
// is a loop of one byte at a time under Wine): the platform calls memchr over every read block
// for the end-of-file byte, and the converter for line ends and quotes. SSE2's 16-byte compares,
// where the processor has them (every x86 since the Pentium 4; the program is built for the
// i686), find a byte several times faster. Every load lies inside the searched bytes.
#include <cstddef>
#include <emmintrin.h>

namespace
{
const void* FindByteSlowly(const unsigned char* at, const unsigned char* end, unsigned char byte)
{
    for (; at < end; ++at)
        if (*at == byte)
            return at;
    return nullptr;
}

__attribute__((target("sse2"))) const void* FindByte16(const unsigned char* at, const unsigned char* end, unsigned char byte)
{
    const __m128i needle = _mm_set1_epi8(static_cast<char>(byte));
    for (; end - at >= 16; at += 16)
    {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, needle)));
        if (mask != 0)
            return at + __builtin_ctz(mask);
    }
    if (at < end)
    {
        // The last 16 bytes, of which the first ones were searched already.
        const unsigned char* const last = end - 16;
        const unsigned seen = static_cast<unsigned>(at - last);
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, needle))) >> seen;
        if (mask != 0)
            return at + __builtin_ctz(mask);
    }
    return nullptr;
}

bool HaveSse2()
{
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("sse2") != 0;
    }();
    return have;
}
} // namespace

extern "C" void* memchr(const void* bytes, int wanted, std::size_t size)
{
    const unsigned char* const at = static_cast<const unsigned char*>(bytes);
    const unsigned char byte = static_cast<unsigned char>(wanted);
    const void* const found = size >= 16 && HaveSse2() ? FindByte16(at, at + size, byte) : FindByteSlowly(at, at + size, byte);
    return const_cast<void*>(found);
}
