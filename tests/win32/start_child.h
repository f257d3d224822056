// What the Windows test helpers share: starting the program under test with this process's
// standard handles.
#pragma once

#include <windows.h>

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
