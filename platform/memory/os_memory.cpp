// In-memory back end of os.h (see memory_files.h).
#include "memory_files.h"

#include "../backend.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

namespace
{
// Keeps files as strings in a map from name to bytes, and open handles in a second map that holds
// a name and a read position. Each operation goes from handle to name to bytes, so contents
// outlive the handles and can be fetched after a close. Tests put files in, run the program's
// calls against them, then read the results back; Reset clears all of it between runs.
struct OpenFile
{
    std::string path;
    std::size_t position = 0;
    bool writing = false;
};

std::map<std::string, std::shared_ptr<std::string>> files;
std::map<os::Handle, OpenFile> handles;
os::Handle nextHandle = 3;
std::vector<std::size_t> readSizes;
std::size_t readCount = 0;
} // namespace

namespace memoryfiles
{
void Reset()
{
    files.clear();
    handles.clear();
    // Numbering starts over, so a handle kept across a reset could name a different file opened
    // afterwards.
    nextHandle = 3;
    readSizes.clear();
    readCount = 0;
}

// Replacing a file makes a new string, so its identity changes too.
void Put(const std::string& path, const std::string& bytes) { files[path] = std::make_shared<std::string>(bytes); }

std::string Get(const std::string& path)
{
    const auto found = files.find(path);
    return found == files.end() ? std::string() : *found->second;
}

void SetReadSizes(std::vector<std::size_t> sizes)
{
    readSizes = std::move(sizes);
    // Restarts the cycle, so the next read uses the first size.
    readCount = 0;
}
} // namespace memoryfiles

namespace os
{
Handle OpenForReading(const char* path)
{
    if (files.count(path) == 0)
        return invalidHandle;
    handles[nextHandle] = {path, 0, false};
    return nextHandle++;
}

Handle OpenForWriting(const char* path)
{
    // An existing file keeps its bytes until Truncate is called.
    if (files.count(path) == 0)
        files[path] = std::make_shared<std::string>();
    handles[nextHandle] = {path, 0, true};
    return nextHandle++;
}

bool Truncate(Handle handle)
{
    const auto open = handles.find(handle);
    if (open == handles.end() || !open->second.writing)
        return false;
    files[open->second.path]->clear();
    return true;
}

bool Identify(Handle handle, FileIdentity& identity)
{
    const auto open = handles.find(handle);
    if (open == handles.end())
        return false;
    // A file is who its bytes are: one shared string per name.
    identity.volume = 1;
    identity.indexHigh = 0;
    identity.indexLow = reinterpret_cast<std::uintptr_t>(files[open->second.path].get());
    identity.kind = FileKind::regular;
    return true;
}

Handle StandardHandle(int) { return invalidHandle; }

long long Read(Handle handle, char* buffer, std::size_t size)
{
    const auto open = handles.find(handle);
    if (open == handles.end())
        return readFailed;
    const std::string& bytes = *files[open->second.path];
    std::size_t take = bytes.size() - open->second.position;
    if (take > size)
        take = size;
    if (!readSizes.empty())
    {
        // One cycle serves all handles. With sizes 1 and 3, large reads of "hello" give "h",
        // "ell", "o" and then 0 for the end. A size of 0 would look like the end of the file.
        const std::size_t most = readSizes[readCount++ % readSizes.size()];
        if (take > most)
            take = most;
    }
    std::memcpy(buffer, bytes.data() + open->second.position, take);
    open->second.position += take;
    return static_cast<long long>(take);
}

bool Write(Handle handle, const char* data, std::size_t size)
{
    const auto open = handles.find(handle);
    if (open == handles.end() || !open->second.writing)
        return false;
    // Appends whatever the handle's position: writing "d" to an untruncated "abc" leaves "abcd".
    files[open->second.path]->append(data, size);
    return true;
}

// Closing the same handle twice gives false the second time.
bool Close(Handle handle) { return handles.erase(handle) != 0; }

void* Allocate(std::size_t size) { return std::malloc(size); }

void* Reallocate(void* block, std::size_t size) { return std::realloc(block, size); }

void Release(void* block) { std::free(block); }

void ConsoleWrite(char) {}

void StandardWrite(int, const char*, std::size_t) {}

void DirectConsoleWrite(char c) { StandardWrite(1, &c, 1); }

void PrepareProcess(int&, char**&) {}

// The status is dropped; abort meets the promise never to return.
void ExitProcess(int) { std::abort(); }
} // namespace os
