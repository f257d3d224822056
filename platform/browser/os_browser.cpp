// Browser back end of the raw calls in os.h, for the WebAssembly module that the page's worker
// runs (web/worker.js). There are no paths: the page names its three files SourceFile, ParamFile
// and DestFile in the argument vector it builds, and the worker's imports (module "tarvelon")
// supply their bytes and take the output:
//   open(file)             0 when the chosen file (1 source, 2 layout) can be read, or when the
//                          destination (3) is made
//   read(file, at, size)   bytes read into memory at `at` (0 at the end), or -1 on a failure
//   write(at, size)        takes a chunk of the destination: 1 when it was stored, 0 on a failure
//   finish()               closes the destination: 1 when that worked
//   standardWrite(which, at, size)  standard output (1) or error (2): the status message
//   exit(status)           ends the run; never returns
// While saving to a file the user picked, write and finish suspend the module until the page's
// file has taken the chunk, so only one chunk of output is ever held.
#include "../backend.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
#define BROWSER_IMPORT(name) __attribute__((import_module("tarvelon"), import_name(#name)))

extern "C"
{
BROWSER_IMPORT(open) int BrowserOpen(int file);
BROWSER_IMPORT(read) int BrowserRead(int file, char* buffer, int size);
BROWSER_IMPORT(write) int BrowserWrite(const char* data, int size);
BROWSER_IMPORT(finish) int BrowserFinish();
BROWSER_IMPORT(standardWrite) void BrowserStandardWrite(int which, const char* data, int size);
BROWSER_IMPORT(exit) void BrowserExit(int status);
}

// The files, by the names the page gives them; a handle is the file's number.
enum : os::Handle { noFile = 0, sourceFile = 1, layoutFile = 2, destinationFile = 3 };

os::Handle FileNamed(const char* path)
{
    if (std::strcmp(path, "SourceFile") == 0)
        return sourceFile;
    if (std::strcmp(path, "ParamFile") == 0)
        return layoutFile;
    if (std::strcmp(path, "DestFile") == 0)
        return destinationFile;
    return noFile;
}

bool isOpen[4];

// The destination's output gathers here and goes to the page a large chunk at a time: one
// message per chunk rather than one per write-out of the text file's buffer.
constexpr std::size_t chunkSize = 1 << 20;
char chunk[chunkSize];
std::size_t chunkUsed = 0;

bool SendChunk()
{
    const std::size_t size = chunkUsed;
    chunkUsed = 0;
    return size == 0 || BrowserWrite(chunk, static_cast<int>(size)) == 1;
}
} // namespace

// The page's entry besides main: room for the argument vector it builds.
extern "C" __attribute__((export_name("allocate"))) void* BrowserAllocate(std::size_t size)
{
    return std::malloc(size);
}

namespace os
{
Handle OpenForReading(const char* path)
{
    const Handle file = FileNamed(path);
    if ((file != sourceFile && file != layoutFile) || isOpen[file] || BrowserOpen(static_cast<int>(file)) != 0)
        return invalidHandle;
    isOpen[file] = true;
    return file;
}

Handle OpenForWriting(const char* path)
{
    const Handle file = FileNamed(path);
    if (file != destinationFile || isOpen[file] || BrowserOpen(static_cast<int>(file)) != 0)
        return invalidHandle;
    isOpen[file] = true;
    chunkUsed = 0;
    return file;
}

// The destination starts empty: nothing reaches the page before its first write.
bool Truncate(Handle handle) { return handle == destinationFile && isOpen[handle]; }

bool Identify(Handle handle, FileIdentity& identity)
{
    if (handle < sourceFile || handle > destinationFile || !isOpen[handle])
        return false;
    identity.volume = 1;
    identity.indexHigh = 0;
    identity.indexLow = static_cast<std::uint64_t>(handle);
    identity.kind = FileKind::regular;
    return true;
}

// The standard streams are no files here: their text goes to the page's message (StandardWrite),
// so no file can be the one they write to.
Handle StandardHandle(int) { return invalidHandle; }

long long Read(Handle handle, char* buffer, std::size_t size)
{
    if ((handle != sourceFile && handle != layoutFile) || !isOpen[handle])
        return readFailed;
    // Reads are block-sized; a larger request is simply served in part.
    constexpr std::size_t largestRead = 1 << 30;
    const int got = BrowserRead(static_cast<int>(handle), buffer, static_cast<int>(size < largestRead ? size : largestRead));
    return got < 0 ? readFailed : got;
}

bool Write(Handle handle, const char* data, std::size_t size)
{
    if (handle != destinationFile || !isOpen[handle])
        return false;
    while (size > 0)
    {
        if (chunkUsed == chunkSize && !SendChunk())
            return false;
        const std::size_t room = chunkSize - chunkUsed;
        const std::size_t part = size < room ? size : room;
        std::memcpy(chunk + chunkUsed, data, part);
        chunkUsed += part;
        data += part;
        size -= part;
    }
    return true;
}

bool Close(Handle handle)
{
    if (handle < sourceFile || handle > destinationFile || !isOpen[handle])
        return false;
    isOpen[handle] = false;
    if (handle != destinationFile)
        return true;
    const bool sent = SendChunk();
    return BrowserFinish() == 1 && sent;
}

void* Allocate(std::size_t size) { return std::malloc(size); }

void* Reallocate(void* block, std::size_t size) { return std::realloc(block, size); }

void Release(void* block) { std::free(block); }

// There is no console: its characters go nowhere.
void ConsoleWrite(char) {}

void StandardWrite(int which, const char* data, std::size_t size)
{
    if (which == 1 || which == 2)
        BrowserStandardWrite(which, data, static_cast<int>(size));
}

void DirectConsoleWrite(char c) { StandardWrite(1, &c, 1); }

void PrepareProcess(int&, char**&) {}

void ExitProcess(int status)
{
    BrowserExit(status);
    __builtin_trap();
}
} // namespace os
