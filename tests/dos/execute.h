// Starting a child program from the test programs for MS-DOS (RUNNER.EXE, LOWMEM.EXE).
#pragma once

#include <cstdint>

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
