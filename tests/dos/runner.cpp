// RUNNER.EXE: starts one MS-DOS program with its standard output and standard error in files of
// their own and keeps its return code, for tests/dosbox-run (DOSBox's shell can redirect only
// standard output, and its command line would change quotes, tabs and empty arguments).
//   RUNNER JOB   reads JOB: the program's path on the first line, its command tail (the text
//                after the name, as the program is to see it) on the second; writes JOB.OUT
//                (handle 1), JOB.ERR (handle 2) and JOB.RC ("code type", from function 4Dh).
// The runner's own status is 0 when the program ran, 1 otherwise (its message on standard error).
// Drive A: is a full disk while the program runs: every write of one byte or more to a file it
// opened or created on A: gets the answer DOS gives on a full disk, a count of 0 with the carry
// clear. (DOSBox 0.74's disk images do not fail the first sector of a new file on a full disk;
// this hook on interrupt 21h gives the program what MS-DOS gives it.)
#include "../../platform/backend.h"
#include "execute.h"

#include <cstdint>
#include <cstring>

extern "C" void RunnerHookDos();
extern "C" void RunnerUnhookDos();
asm(R"(
    .text
    .code16
    // Interrupt 21h while the program runs: opens (3Ch, 3Dh) of paths on A: are noted by handle,
    // writes to noted handles take no byte, closes forget them; everything goes on to DOS.
runnerHandler:
    cmpb $0x40, %ah
    je 3f
    cmpb $0x3E, %ah
    je 4f
    cmpb $0x3C, %ah
    je 2f
    cmpb $0x3D, %ah
    je 2f
1:
    ljmpw *%cs:runnerOldInt21
2:
    pushw %bx
    movw %dx, %bx
    cmpb $0x3A, 1(%bx)
    jne 6f
    movb (%bx), %bl
    orb $0x20, %bl
    cmpb $0x61, %bl
    jne 6f
    popw %bx
    pushfw
    lcallw *%cs:runnerOldInt21
    jc 7f
    cmpw $32, %ax
    jae 7f
    btsw %ax, %cs:runnerFullHandles
    clc
7:
    lretw $2
6:
    popw %bx
    jmp 1b
3:
    testw %cx, %cx
    jz 1b
    cmpw $32, %bx
    jae 1b
    btw %bx, %cs:runnerFullHandles
    jnc 1b
    xorw %ax, %ax
    clc
    lretw $2
4:
    cmpw $32, %bx
    jae 1b
    btrw %bx, %cs:runnerFullHandles
    jmp 1b
runnerOldInt21: .word 0, 0
runnerFullHandles: .word 0, 0

    .globl RunnerHookDos
RunnerHookDos:
    pushw %es
    pushl %ebx
    movw $0x3521, %ax
    int $0x21
    movw %bx, %cs:runnerOldInt21
    movw %es, %cs:runnerOldInt21+2
    movw $0, %cs:runnerFullHandles
    movw $0, %cs:runnerFullHandles+2
    movw $runnerHandler, %dx
    movw $0x2521, %ax
    int $0x21
    popl %ebx
    popw %es
    retl

    .globl RunnerUnhookDos
RunnerUnhookDos:
    pushw %ds
    ldsw %cs:runnerOldInt21, %dx
    movw $0x2521, %ax
    int $0x21
    popw %ds
    retl
    .code16gcc
)");

namespace
{
[[noreturn]] void Fail(const char* message)
{
    os::StandardWrite(2, "RUNNER: ", 8);
    os::StandardWrite(2, message, std::strlen(message));
    os::StandardWrite(2, "\r\n", 2);
    os::ExitProcess(1);
}

// Makes path + suffix in name.
void Name(char* name, const char* path, const char* suffix)
{
    const std::size_t length = std::strlen(path);
    std::memcpy(name, path, length);
    std::memcpy(name + length, suffix, std::strlen(suffix) + 1);
}

os::Handle Create(const char* path)
{
    Registers call;
    call.ax = 0x3C00;
    call.dx = Offset(path);
    if (!Dos(call))
        Fail("cannot create an output file");
    return call.ax;
}

// Makes handle `to` refer to the file of handle `from` (function 46h).
void Redirect(os::Handle from, std::uint16_t to)
{
    Registers call;
    call.ax = 0x4600;
    call.bx = static_cast<std::uint16_t>(from);
    call.cx = to;
    if (!Dos(call))
        Fail("cannot redirect a standard handle");
}

os::Handle Duplicate(std::uint16_t handle)
{
    Registers call;
    call.ax = 0x4500;
    call.bx = handle;
    if (!Dos(call))
        Fail("cannot keep a standard handle");
    return call.ax;
}

char* AppendNumber(char* at, unsigned value)
{
    char digits[8];
    int count = 0;
    do
    {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0)
        *at++ = digits[--count];
    return at;
}

char job[512];
char tail[130];
char name[140];
unsigned char blankFcb[37];
} // namespace

int main(int argc, char** argv)
{
    os::PrepareProcess(argc, argv);
    if (argc < 2)
        Fail("usage: RUNNER JOB");
    // Only this segment is kept; the rest of memory is left to the program.
    Registers shrink;
    shrink.ax = 0x4A00;
    shrink.bx = 0x1000;
    Dos(shrink);

    const os::Handle jobFile = os::OpenForReading(argv[1]);
    if (jobFile == os::invalidHandle)
        Fail("cannot open the job");
    const long long got = os::Read(jobFile, job, sizeof job - 1);
    os::Close(jobFile);
    if (got <= 0)
        Fail("cannot read the job");
    job[got] = '\0';
    char* const program = job;
    char* const lineEnd = static_cast<char*>(std::memchr(job, '\n', static_cast<std::size_t>(got)));
    if (lineEnd == nullptr)
        Fail("the job has no command tail");
    *lineEnd = '\0';
    if (lineEnd > job && lineEnd[-1] == '\r')
        lineEnd[-1] = '\0';
    char* text = lineEnd + 1;
    std::size_t length = std::strlen(text);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r'))
        text[--length] = '\0';
    if (length > 126)
        Fail("the command tail is longer than 126 characters");
    tail[0] = static_cast<char>(length);
    std::memcpy(tail + 1, text, length);
    tail[length + 1] = '\r';
    std::memset(blankFcb + 1, ' ', 11);

    Name(name, argv[1], ".OUT");
    const os::Handle output = Create(name);
    Name(name, argv[1], ".ERR");
    const os::Handle error = Create(name);
    const os::Handle keptOutput = Duplicate(1);
    const os::Handle keptError = Duplicate(2);
    Redirect(output, 1);
    Redirect(error, 2);
    os::Close(output);
    os::Close(error);

    const std::uint16_t segment = Segment();
    const ExecParameters parameters = {0, Offset(tail), segment, Offset(blankFcb), segment, Offset(blankFcb), segment};
    RunnerHookDos();
    const std::uint32_t failure = ExecuteProgram(program, &parameters);
    RunnerUnhookDos();
    Registers code;
    code.ax = 0x4D00;
    Dos(code);

    Redirect(keptOutput, 1);
    Redirect(keptError, 2);
    os::Close(keptOutput);
    os::Close(keptError);
    if (failure != 0)
        Fail("the program could not be started");

    char line[16];
    char* end = AppendNumber(line, code.ax & 0xFFu);
    *end++ = ' ';
    end = AppendNumber(end, code.ax >> 8);
    *end++ = '\r';
    *end++ = '\n';
    Name(name, argv[1], ".RC");
    const os::Handle status = Create(name);
    os::Write(status, line, static_cast<std::size_t>(end - line));
    os::Close(status);
    return 0;
}
