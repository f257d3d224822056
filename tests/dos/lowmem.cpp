// LOWMEM.EXE: starts an MS-DOS program with little memory free, to see what it does when DOS has
// less to give it than it needs (DOSBox's LOADFIX cannot tell: its status is always 0).
//   LOWMEM PARAGRAPHS PROGRAM TAIL   takes memory blocks of its own until the largest free block
//                is at most PARAGRAPHS (hexadecimal) paragraphs of 16 bytes, starts PROGRAM with
//                the rest of the command tail as its own, and ends with PROGRAM's return code.
// When DOS does not load PROGRAM, standard error says why (DOS's error code, 8 for too little
// memory) and the status is 250. Its own blocks go back to DOS when it ends.
#include "../../platform/os.h"
#include "execute.h"

#include <cstdint>
#include <cstring>

namespace
{
// The PSP at offset 0 of the segment, opaque to the compiler (see os_dos.cpp).
const unsigned char* Psp()
{
    const unsigned char* base;
    asm("xorl %0, %0" : "=r"(base));
    return base;
}

void Say(const char* text) { os::StandardWrite(2, text, std::strlen(text)); }

char* AppendHex(char* at, unsigned value)
{
    for (int shift = 12; shift >= 0; shift -= 4)
        *at++ = "0123456789ABCDEF"[(value >> shift) & 0xFu];
    return at;
}

[[noreturn]] void Fail(const char* message)
{
    Say("LOWMEM: ");
    Say(message);
    Say("\r\n");
    os::ExitProcess(1);
}

// The largest block DOS could give now, in paragraphs.
std::uint16_t LargestFree()
{
    Registers ask;
    ask.ax = 0x4800;
    ask.bx = 0xFFFF;
    Dos(ask);
    return ask.bx;
}

char commandTail[130];
char program[130];
unsigned char blankFcb[37];
} // namespace

int main(int, char**)
{
    // The command tail as given: the paragraphs, the program, and the program's own tail.
    const unsigned char* const psp = Psp();
    std::size_t length = psp[0x80] > 126 ? 126 : psp[0x80];
    const char* text = reinterpret_cast<const char*>(psp + 0x81);
    std::size_t at = 0;
    while (at < length && text[at] == ' ')
        ++at;
    unsigned wanted = 0;
    std::size_t digits = 0;
    for (; at < length && text[at] != ' ' && text[at] != '\r'; ++at, ++digits)
    {
        const char c = text[at];
        const int value = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (value < 0 || wanted > 0xFFFu)
            Fail("usage: LOWMEM PARAGRAPHS PROGRAM TAIL (PARAGRAPHS in hexadecimal)");
        wanted = wanted * 16 + static_cast<unsigned>(value);
    }
    while (at < length && text[at] == ' ')
        ++at;
    std::size_t name = 0;
    for (; at < length && text[at] != ' ' && text[at] != '\r'; ++at)
        program[name++] = text[at];
    program[name] = '\0';
    if (digits == 0 || name == 0)
        Fail("usage: LOWMEM PARAGRAPHS PROGRAM TAIL (PARAGRAPHS in hexadecimal)");
    std::size_t rest = 0;
    for (; at < length && text[at] != '\r'; ++at)
        commandTail[1 + rest++] = text[at];
    commandTail[0] = static_cast<char>(rest);
    commandTail[1 + rest] = '\r';
    std::memset(blankFcb + 1, ' ', 11);

    // Only this segment is kept for LOWMEM itself; then blocks are taken from the first free
    // block that holds them (DOS's first fit) until no free block is larger than wanted.
    Registers shrink;
    shrink.ax = 0x4A00;
    shrink.bx = 0x1000;
    Dos(shrink);
    for (int round = 0; round < 64; ++round)
    {
        const std::uint16_t largest = LargestFree();
        if (largest <= wanted)
            break;
        Registers take;
        take.ax = 0x4800;
        take.bx = static_cast<std::uint16_t>(largest - wanted > 1 ? largest - wanted - 1 : 1);
        if (!Dos(take))
            Fail("cannot take memory");
    }
    const std::uint16_t left = LargestFree();
    if (left > wanted)
        Fail("cannot bring the free memory down");

    const std::uint16_t segment = Segment();
    const ExecParameters parameters = {0, Offset(commandTail), segment, Offset(blankFcb), segment, Offset(blankFcb), segment};
    const std::uint32_t failure = ExecuteProgram(program, &parameters);
    if (failure != 0)
    {
        char line[80] = "LOWMEM: DOS did not load the program, error ";
        char* end = line + std::strlen(line);
        end = AppendHex(end, failure);
        std::memcpy(end, "h, largest free block ", 22);
        end = AppendHex(end + 22, left);
        std::memcpy(end, "h\r\n", 4);
        Say(line);
        os::ExitProcess(250);
    }
    Registers code;
    code.ax = 0x4D00;
    Dos(code);
    os::ExitProcess(code.ax & 0xFF);
}
