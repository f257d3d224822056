// Win32 back end of the raw calls in os.h: wide-character file names, handles that deny no other
// reader or writer, the console device for the console characters.
#include "../os.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace os
{
namespace
{
HANDLE AsWindows(Handle handle) { return reinterpret_cast<HANDLE>(handle); }

Handle FromWindows(HANDLE handle) { return handle == INVALID_HANDLE_VALUE ? invalidHandle : reinterpret_cast<Handle>(handle); }

// Arguments and paths travel through the converter as UTF-8.
std::wstring Wide(const char* text)
{
    const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (size <= 0)
        return std::wstring();
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), size);
    wide.resize(static_cast<std::size_t>(size - 1));
    return wide;
}

std::string Narrow(const std::wstring& wide)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return std::string();
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, text.data(), size, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(size - 1));
    return text;
}

// Splits a command line as the C run time does: spaces and tabs separate arguments, double quotes
// group words and are removed, 2n backslashes before a quote give n backslashes, 2n+1 give n and
// a literal quote. Nothing else is touched: no wildcard is expanded.
std::vector<std::wstring> SplitCommandLine(const wchar_t* line)
{
    std::vector<std::wstring> words;
    const wchar_t* p = line;
    // The program name ends at the first blank outside quotes; quotes in it are removed.
    std::wstring name;
    bool quoted = false;
    for (; *p && (quoted || (*p != L' ' && *p != L'\t')); ++p)
    {
        if (*p == L'"')
            quoted = !quoted;
        else
            name += *p;
    }
    words.push_back(name);
    for (;;)
    {
        while (*p == L' ' || *p == L'\t')
            ++p;
        if (*p == 0)
            break;
        std::wstring word;
        quoted = false;
        while (*p && (quoted || (*p != L' ' && *p != L'\t')))
        {
            std::size_t backslashes = 0;
            while (*p == L'\\')
            {
                ++backslashes;
                ++p;
            }
            if (*p == L'"')
            {
                word.append(backslashes / 2, L'\\');
                if (backslashes % 2 == 1)
                    word += L'"';
                else if (quoted && p[1] == L'"')
                {
                    word += L'"'; // "" inside quotes is a literal quote
                    ++p;
                }
                else
                    quoted = !quoted;
                ++p;
            }
            else
            {
                word.append(backslashes, L'\\');
                if (*p && (quoted || (*p != L' ' && *p != L'\t')))
                    word += *p++;
            }
        }
        words.push_back(word);
    }
    return words;
}

bool SameFile(HANDLE a, HANDLE b)
{
    BY_HANDLE_FILE_INFORMATION first, second;
    return GetFileInformationByHandle(a, &first) && GetFileInformationByHandle(b, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber && first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
} // namespace

Handle OpenForReading(const char* path, int& error)
{
    const HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ, shareAll, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        error = static_cast<int>(GetLastError());
    return FromWindows(file);
}

Handle OpenForWriting(const char* path, const Handle* distinctFrom, std::size_t count, int& error)
{
    // Opened without truncation: the file is emptied only once it is known not to be one of the
    // files being read.
    const HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, shareAll, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
    {
        error = static_cast<int>(GetLastError());
        return invalidHandle;
    }
    for (std::size_t i = 0; i < count; ++i)
        if (SameFile(file, AsWindows(distinctFrom[i])))
        {
            error = errorSameFile;
            CloseHandle(file);
            return invalidHandle;
        }
    if (GetFileType(file) == FILE_TYPE_DISK)
    {
        LARGE_INTEGER start;
        start.QuadPart = 0;
        if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN) || !SetEndOfFile(file))
        {
            error = static_cast<int>(GetLastError());
            CloseHandle(file);
            return invalidHandle;
        }
    }
    return FromWindows(file);
}

long long Read(Handle handle, char* buffer, std::size_t size, int& error)
{
    DWORD got = 0;
    const DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    if (!ReadFile(AsWindows(handle), buffer, want, &got, nullptr))
    {
        const DWORD code = GetLastError();
        if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF)
            return 0; // the writer of a pipe has gone: the end of the input
        error = static_cast<int>(code);
        return -1;
    }
    return static_cast<long long>(got);
}

bool Write(Handle handle, const char* data, std::size_t size, int& error)
{
    while (size > 0)
    {
        DWORD done = 0;
        const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        if (!WriteFile(AsWindows(handle), data, chunk, &done, nullptr) || done == 0)
        {
            error = static_cast<int>(GetLastError());
            return false;
        }
        data += done;
        size -= done;
    }
    return true;
}

bool Close(Handle handle, int& error)
{
    if (!CloseHandle(AsWindows(handle)))
    {
        error = static_cast<int>(GetLastError());
        return false;
    }
    return true;
}

void ConsoleWrite(char c)
{
    static HANDLE console = nullptr;
    if (console == nullptr)
        console = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (console != INVALID_HANDLE_VALUE)
    {
        DWORD done = 0;
        WriteFile(console, &c, 1, &done, nullptr);
    }
}

void StandardWrite(int which, const char* data, std::size_t size)
{
    const HANDLE stream = GetStdHandle(which == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (stream == nullptr || stream == INVALID_HANDLE_VALUE)
        return;
    int error = 0;
    Write(reinterpret_cast<Handle>(stream), data, size, error);
}

void PrepareArguments(int& argc, char**& argv)
{
    static std::vector<std::string> words;
    static std::vector<char*> vector;
    for (const std::wstring& word : SplitCommandLine(GetCommandLineW()))
        words.push_back(Narrow(word));
    for (std::string& word : words)
        vector.push_back(word.data());
    vector.push_back(nullptr);
    argc = static_cast<int>(words.size());
    argv = vector.data();
}

void ExitProcess(int status)
{
    ::ExitProcess(static_cast<UINT>(status));
}
} // namespace os
