// What the test programs for MS-DOS (RUNNER.EXE, LOWMEM.EXE) share: DOS calls through interrupt
// 21h, and starting a child program.
#pragma once

#include <cstdint>

// The registers of a DOS call; true when DOS did not set the carry (the call worked).
struct Registers
{
    std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
};

inline bool Dos(Registers& r)
{
    bool failed;
    asm volatile("int $0x21" : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "=@ccc"(failed) : : "memory", "si", "di");
    return !failed;
}

// The one segment of the program, and a pointer's offset in it.
inline std::uint16_t Segment()
{
    std::uint16_t segment;
    asm("movw %%ds, %0" : "=r"(segment));
    return segment;
}

inline std::uint16_t Offset(const void* pointer) { return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(pointer)); }

struct [[gnu::packed]] ExecParameters
{
    std::uint16_t environment; // 0: a copy of the caller's
    std::uint16_t tailOffset, tailSegment;
    std::uint16_t firstFcbOffset, firstFcbSegment;
    std::uint16_t secondFcbOffset, secondFcbSegment;
};

// Function 4B00h (load and execute) through registers DOS 2 does not keep (SS and SP among them);
// 0 when the program ran, otherwise DOS's error code (8: not enough memory).
extern "C" std::uint32_t ExecuteProgram(const char* path, const ExecParameters* parameters);
