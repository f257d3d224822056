// Win32 back end of the raw calls in os.h: wide-character file names, handles that deny no other
// reader or writer, the console device for the console characters. Its reads ahead and writes
// behind are async.cpp's.
#include "../async.h"
#include "names.h"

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

// Arguments and paths travel through the converter as generalized UTF-8 (names.h), which keeps
// every UTF-16 unit of a name, a lone surrogate too.
std::wstring Wide(const char* text) { return names::FromBytes<std::wstring>(text); }

std::string Narrow(const std::wstring& wide) { return names::ToBytes(wide); }

// The name the system is given for a path: as typed, or its verbatim form where its absolute
// form is past the usual limit (names::SystemPath), so that long paths work with no manifest or
// registry setting.
std::wstring SystemPath(const char* path)
{
    const std::wstring given = Wide(path);
    if (names::TakenAsItStands(given))
        return given;
    std::wstring full(MAX_PATH, L'\0');
    for (;;)
    {
        const DWORD size = GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (size == 0)
            return given;
        if (size < full.size())
        {
            full.resize(size);
            break;
        }
        full.resize(size); // the size needed, its NUL included
    }
    return names::SystemPath(given, full);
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

constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The 128-bit file id (the FileIdInfo class of GetFileInformationByHandleEx, Windows 8 and
// later): unique on ReFS, whose 64-bit file index is not. The call is looked up at run time, so
// that the program still starts on systems without it.
constexpr int fileIdInfoClass = 18;
struct FileIdInformation
{
    ULONGLONG volumeSerialNumber;
    BYTE fileId[16];
};
using QueryByHandle = BOOL(WINAPI*)(HANDLE, int, LPVOID, DWORD);

QueryByHandle FileIdQuery()
{
    static const QueryByHandle query = [] {
        const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        const FARPROC found = kernel ? GetProcAddress(kernel, "GetFileInformationByHandleEx") : nullptr;
        // Through the generic function type, which converts to and from any other.
        return reinterpret_cast<QueryByHandle>(reinterpret_cast<void (*)()>(found));
    }();
    return query;
}

// Whether the program runs under Wine, whose ntdll has an export of its own for its version.
bool UnderWine()
{
    static const bool wine = [] {
        const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
}

// Reads the 128-bit id into identity. false only when the query failed for another reason than
// that the system or the file system does not give such ids (then unsupported says so, and the
// 64-bit index stands).
bool ReadFileId(HANDLE handle, FileIdentity& identity, bool& unsupported)
{
    unsupported = true;
    const QueryByHandle query = FileIdQuery();
    if (query == nullptr)
        return true;
    FileIdInformation information;
    if (!query(handle, fileIdInfoClass, &information, sizeof information))
    {
        const DWORD code = GetLastError();
        return code == ERROR_INVALID_PARAMETER || code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED ||
               code == ERROR_CALL_NOT_IMPLEMENTED;
    }
    unsupported = false;
    std::uint64_t high = 0, low = 0;
    for (int i = 15; i >= 8; --i)
        high = high << 8 | information.fileId[i];
    for (int i = 7; i >= 0; --i)
        low = low << 8 | information.fileId[i];
    identity.volume = information.volumeSerialNumber;
    identity.indexHigh = high;
    identity.indexLow = low;
    return true;
}
} // namespace

Handle OpenForReading(const char* path)
{
    return FromWindows(CreateFileW(SystemPath(path).c_str(), GENERIC_READ, shareAll, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

Handle OpenForWriting(const char* path)
{
    // The right to read its attributes, which the identity query needs: without it the query
    // can fail on Windows, and the destination would be refused.
    return FromWindows(CreateFileW(SystemPath(path).c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, shareAll, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool Truncate(Handle handle)
{
    LARGE_INTEGER start;
    start.QuadPart = 0;
    if (!SetFilePointerEx(AsWindows(handle), start, nullptr, FILE_BEGIN))
        return false;
    // An empty file is left as it is: Wine's SetEndOfFile fails on a full disk even where there
    // is nothing to cut, and a new destination would be refused there.
    LARGE_INTEGER size;
    if (GetFileSizeEx(AsWindows(handle), &size) && size.QuadPart == 0)
        return true;
    return SetEndOfFile(AsWindows(handle)) != 0;
}

bool Identify(Handle handle, FileIdentity& identity)
{
    const DWORD type = GetFileType(AsWindows(handle));
    if (type != FILE_TYPE_DISK)
    {
        // Pipes and devices: no file to compare, and nothing to empty.
        identity = {0, 0, reinterpret_cast<std::uintptr_t>(AsWindows(handle)), FileKind::other, true};
        return type != FILE_TYPE_UNKNOWN;
    }
    // Any failure of the queries is "cannot tell", never "another file". The 128-bit id is asked
    // first; the older query, which also gives the attributes, may fail on a handle opened
    // without the right to read them (a standard handle), and is then needed only where the
    // file system gives no 128-bit id.
    BY_HANDLE_FILE_INFORMATION information;
    const bool haveInformation = GetFileInformationByHandle(AsWindows(handle), &information) != 0;
    bool unsupported = true;
    if (!ReadFileId(AsWindows(handle), identity, unsupported))
        return false;
    if (unsupported)
    {
        if (!haveInformation)
            return false;
        identity.volume = information.dwVolumeSerialNumber;
        identity.indexHigh = 0;
        identity.indexLow = static_cast<std::uint64_t>(information.nFileIndexHigh) << 32 | information.nFileIndexLow;
    }
    // A serial number of 0 is what Wine gives for a handle it knows no drive of. Under Wine no
    // serial is trusted: Wine gives the serial of the drive whose folder holds the path the file
    // was opened by, so one file linked under two drives' folders shows two serials.
    identity.volumeKnown = identity.volume != 0 && !UnderWine();
    // Without the attributes the file is taken as a regular file: this program opens no folder
    // (CreateFileW refuses one without FILE_FLAG_BACKUP_SEMANTICS), and a standard handle that
    // is a disk file is written like one.
    const bool folder = haveInformation && (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    identity.kind = folder ? FileKind::directory : FileKind::regular;
    return true;
}

Handle StandardHandle(int which)
{
    const HANDLE stream = GetStdHandle(which == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    return stream == nullptr ? invalidHandle : FromWindows(stream);
}

long long Read(Handle handle, char* buffer, std::size_t size)
{
    DWORD got = 0;
    const DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    if (!ReadFile(AsWindows(handle), buffer, want, &got, nullptr))
    {
        const DWORD code = GetLastError();
        // The writer of a pipe has gone, or the server of a named pipe has disconnected it
        // (after FlushFileBuffers, once every byte was read): the end of the input.
        if (code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED || code == ERROR_HANDLE_EOF)
            return 0;
        return readFailed;
    }
    return static_cast<long long>(got);
}

bool WorthReadingAhead(Handle handle, std::size_t size)
{
    LARGE_INTEGER length;
    return GetFileType(AsWindows(handle)) == FILE_TYPE_DISK && GetFileSizeEx(AsWindows(handle), &length) &&
           static_cast<unsigned long long>(length.QuadPart) > size;
}

bool Write(Handle handle, const char* data, std::size_t size)
{
    while (size > 0)
    {
        DWORD done = 0;
        const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        if (!WriteFile(AsWindows(handle), data, chunk, &done, nullptr) || done == 0)
            return false;
        data += done;
        size -= done;
    }
    return true;
}

unsigned ProcessorCount()
{
    // The processors the process may run on (its affinity), not the machine's.
    DWORD_PTR process = 0, system = 0;
    unsigned count = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
        for (; process != 0; process &= process - 1)
            ++count;
    if (count == 0)
    {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        count = info.dwNumberOfProcessors;
    }
    return count > 0 ? count : 1;
}

// Windows has no call that starts a file's write-out without waiting for it (FlushFileBuffers
// waits), so no file counts as written out when emptied, and StartWriteOut is never called.
bool WrittenOutWhenEmptied(Handle) { return false; }
void StartWriteOut(Handle) {}

bool Close(Handle handle) { return CloseHandle(AsWindows(handle)) != 0; }

void* Allocate(std::size_t size) { return std::malloc(size); }

void* Reallocate(void* block, std::size_t size) { return std::realloc(block, size); }

void Release(void* block) { std::free(block); }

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
    const Handle stream = StandardHandle(which);
    if (stream != invalidHandle)
        Write(stream, data, size);
}

void DirectConsoleWrite(char c) { StandardWrite(1, &c, 1); }

void PrepareProcess(int& argc, char**& argv)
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

void ExitProcess(int status) { ::ExitProcess(static_cast<UINT>(status)); }
} // namespace os
