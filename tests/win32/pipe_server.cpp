// Serves a named pipe to a Windows program it starts, as a Windows server hands over its data
// and leaves:
//   pipe-server.exe NAME FILE PROGRAM ARG...
// creates \\.\pipe\NAME, starts PROGRAM ARG... with the same standard handles, writes the bytes
// of FILE to the client that connects, waits until they are all read (FlushFileBuffers),
// disconnects the client (DisconnectNamedPipe), and ends with the program's exit status (or 126
// when serving the pipe failed, 127 when the program could not start).
#include "start_child.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace
{
// Splits off the first word of a command line (no quotes in these words); returns the rest.
const wchar_t* NextWord(const wchar_t* line, std::wstring& word)
{
    word.clear();
    while (*line == L' ' || *line == L'\t')
        ++line;
    for (; *line && *line != L' ' && *line != L'\t'; ++line)
        word += *line;
    while (*line == L' ' || *line == L'\t')
        ++line;
    return line;
}

bool ReadWhole(const std::wstring& path, std::string& bytes)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    CloseHandle(file);
    return true;
}

// Waits until an overlapped operation of the pipe that `started` began is done, and gives its
// count in done; false when it failed, or when the program ended first.
bool Finish(HANDLE pipe, OVERLAPPED& overlapped, BOOL started, HANDLE program, DWORD& done)
{
    done = 0;
    if (!started)
    {
        const DWORD code = GetLastError();
        if (code == ERROR_PIPE_CONNECTED)
            return true; // the client came before the wait
        if (code != ERROR_IO_PENDING)
            return false;
        const HANDLE waits[] = {overlapped.hEvent, program};
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0)
        {
            CancelIo(pipe);
            return false;
        }
    }
    return GetOverlappedResult(pipe, &overlapped, &done, FALSE) != 0;
}

// Hands bytes to the client and disconnects it; false when that failed.
bool Serve(HANDLE pipe, const std::string& bytes, HANDLE program)
{
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD done = 0;
    if (!Finish(pipe, overlapped, ConnectNamedPipe(pipe, &overlapped), program, done))
        return false;
    for (std::size_t sent = 0; sent < bytes.size(); sent += done)
    {
        ResetEvent(overlapped.hEvent);
        const DWORD chunk = static_cast<DWORD>(bytes.size() - sent < 65536 ? bytes.size() - sent : 65536);
        if (!Finish(pipe, overlapped, WriteFile(pipe, bytes.data() + sent, chunk, nullptr, &overlapped), program, done))
            return false;
    }
    return FlushFileBuffers(pipe) && DisconnectNamedPipe(pipe);
}
} // namespace

int wmain()
{
    std::wstring self, name, file;
    const wchar_t* rest = NextWord(GetCommandLineW(), self);
    rest = NextWord(rest, name);
    rest = NextWord(rest, file);
    std::string bytes;
    if (!ReadWhole(file, bytes))
    {
        std::fprintf(stderr, "pipe-server: cannot read the file\n");
        return 126;
    }
    const std::wstring path = L"\\\\.\\pipe\\" + name;
    const HANDLE pipe = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED,
                                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE)
    {
        std::fprintf(stderr, "pipe-server: cannot create the pipe\n");
        return 126;
    }
    std::wstring command = rest;
    PROCESS_INFORMATION process;
    if (!StartWithStandardHandles(command.data(), process))
    {
        std::fprintf(stderr, "pipe-server: cannot start the program\n");
        return 127;
    }
    const bool served = Serve(pipe, bytes, process.hProcess);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 127;
    GetExitCodeProcess(process.hProcess, &status);
    if (!served)
    {
        std::fprintf(stderr, "pipe-server: serving the pipe failed\n");
        return 126;
    }
    return static_cast<int>(status);
}
