// The byte search of the browser build, in place of the C library's: the converter calls memchr
// for every line end and every field's quotes, and WebAssembly's 16-byte vectors find a byte
// several times faster than the library's word-at-a-time loop. Every load lies inside the
// searched bytes. This file alone is compiled with -msimd128.
#include <cstddef>
#include <wasm_simd128.h>

extern "C" void* memchr(const void* bytes, int wanted, std::size_t size)
{
    const unsigned char* at = static_cast<const unsigned char*>(bytes);
    const unsigned char byte = static_cast<unsigned char>(wanted);
    if (size < 16)
    {
        for (const unsigned char* const end = at + size; at < end; ++at)
            if (*at == byte)
                return const_cast<unsigned char*>(at);
        return nullptr;
    }
    const unsigned char* const end = at + size;
    const v128_t needle = wasm_i8x16_splat(static_cast<signed char>(byte));
    for (; end - at >= 16; at += 16)
    {
        const unsigned mask = static_cast<unsigned>(wasm_i8x16_bitmask(wasm_i8x16_eq(wasm_v128_load(at), needle)));
        if (mask != 0)
            return const_cast<unsigned char*>(at + __builtin_ctz(mask));
    }
    if (at < end)
    {
        // The last 16 bytes, of which the first ones were searched already.
        const unsigned char* const last = end - 16;
        const unsigned seen = static_cast<unsigned>(at - last);
        const unsigned mask = static_cast<unsigned>(wasm_i8x16_bitmask(wasm_i8x16_eq(wasm_v128_load(last), needle))) >> seen;
        if (mask != 0)
            return const_cast<unsigned char*>(at + __builtin_ctz(mask));
    }
    return nullptr;
}
