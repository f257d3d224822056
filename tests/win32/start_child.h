// What the Windows test helpers share: starting the program under test with this process's
// standard handles.
#pragma once

#include <windows.h>

// The command line after its first word (the program's own name) and the blanks after it.
inline const wchar_t* AfterFirstWord(const wchar_t* line)
{
    bool quoted = false;
    for (; *line && (quoted || (*line != L' ' && *line != L'\t')); ++line)
        if (*line == L'"')
            quoted = !quoted;
    while (*line == L' ' || *line == L'\t')
        ++line;
    return line;
}

// Starts the command line (CreateProcessW may write into it); false when it cannot be started.
inline bool StartWithStandardHandles(wchar_t* command, PROCESS_INFORMATION& process)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    process = {};
    return CreateProcessW(nullptr, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process) != 0;
}
