// Runs a Windows program with the rest of this command line, in which \uXXXX (four hex digits)
// stands for the UTF-16 unit XXXX, with the same standard handles, and ends with its exit status:
//   wide-run.exe PROGRAM ARG...
// The Wine rows start the Windows program through it to give it names that no Unix argument can
// carry into Wine, such as one with a lone surrogate.
#include "start_child.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace
{
int HexDigit(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

// The command line after its first word, with the escapes replaced.
std::wstring ChildCommandLine(const wchar_t* line)
{
    line = AfterFirstWord(line);
    std::wstring command;
    for (const wchar_t* p = line; *p; ++p)
    {
        if (p[0] == L'\\' && p[1] == L'u')
        {
            int value = 0;
            int i = 2;
            for (; i < 6 && HexDigit(p[i]) >= 0; ++i)
                value = value * 16 + HexDigit(p[i]);
            if (i == 6)
            {
                command += static_cast<wchar_t>(value);
                p += 5;
                continue;
            }
        }
        command += *p;
    }
    return command;
}
} // namespace

int wmain()
{
    std::wstring command = ChildCommandLine(GetCommandLineW());
    PROCESS_INFORMATION process;
    if (!StartWithStandardHandles(command.data(), process))
    {
        std::fprintf(stderr, "wide-run: cannot start the program (%lu)\n", GetLastError());
        return 127;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 127;
    GetExitCodeProcess(process.hProcess, &status);
    return static_cast<int>(status);
}
