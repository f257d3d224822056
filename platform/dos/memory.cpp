// The memory and string routines that the compiled code may call (the compiler emits memcpy,
// memmove and memset for copies and clears of its own; the shared code calls the rest), and the
// arithmetic helpers the compiler calls for 64-bit bit counts. There is no C library and no
// libgcc in the DOS programs. ES equals DS in this memory model, so the string instructions
// reach every pointer.
#include <cstddef>

extern "C" {
void* memcpy(void* destination, const void* source, std::size_t size);
void* memmove(void* destination, const void* source, std::size_t size);
void* memset(void* destination, int value, std::size_t size);
void* memchr(const void* bytes, int value, std::size_t size);
int memcmp(const void* first, const void* second, std::size_t size);
std::size_t strlen(const char* text);
int __ctzdi2(unsigned long long value);
int __clzdi2(unsigned long long value);
}

void* memcpy(void* destination, const void* source, std::size_t size)
{
    void* to = destination;
    asm volatile("rep movsb" : "+D"(to), "+S"(source), "+c"(size) : : "memory");
    return destination;
}

void* memmove(void* destination, const void* source, std::size_t size)
{
    if (destination <= source || static_cast<const char*>(source) + size <= destination)
        return memcpy(destination, source, size);
    // Overlapping with the destination above: copy from the last byte down.
    void* to = static_cast<char*>(destination) + size - 1;
    const void* from = static_cast<const char*>(source) + size - 1;
    asm volatile("std\n\trep movsb\n\tcld" : "+D"(to), "+S"(from), "+c"(size) : : "memory", "cc");
    return destination;
}

void* memset(void* destination, int value, std::size_t size)
{
    void* to = destination;
    asm volatile("rep stosb" : "+D"(to), "+c"(size) : "a"(value) : "memory");
    return destination;
}

void* memchr(const void* bytes, int value, std::size_t size)
{
    const unsigned char* at = static_cast<const unsigned char*>(bytes);
    const unsigned char wanted = static_cast<unsigned char>(value);
    for (; size > 0; ++at, --size)
        if (*at == wanted)
            return const_cast<unsigned char*>(at);
    return nullptr;
}

int memcmp(const void* first, const void* second, std::size_t size)
{
    const unsigned char* a = static_cast<const unsigned char*>(first);
    const unsigned char* b = static_cast<const unsigned char*>(second);
    for (; size > 0; ++a, ++b, --size)
        if (*a != *b)
            return *a < *b ? -1 : 1;
    return 0;
}

std::size_t strlen(const char* text)
{
    std::size_t length = 0;
    while (text[length] != '\0')
        ++length;
    return length;
}

// Trailing and leading zero bits of a 64-bit value that is not 0, from the 32-bit instructions.
int __ctzdi2(unsigned long long value)
{
    const auto low = static_cast<unsigned>(value);
    return low != 0 ? __builtin_ctz(low) : 32 + __builtin_ctz(static_cast<unsigned>(value >> 32));
}

int __clzdi2(unsigned long long value)
{
    const auto high = static_cast<unsigned>(value >> 32);
    return high != 0 ? __builtin_clz(high) : 32 + __builtin_clz(static_cast<unsigned>(value));
}
