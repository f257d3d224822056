// POSIX back end of the raw calls in os.h.
#include "../os.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os
{
namespace
{
int AsDescriptor(Handle handle) { return static_cast<int>(handle); }

Handle OpenPath(const char* path, int flags)
{
    int fd;
    do
        fd = ::open(path, flags | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    return fd < 0 ? invalidHandle : fd;
}
} // namespace

Handle OpenForReading(const char* path) { return OpenPath(path, O_RDONLY); }

Handle OpenForWriting(const char* path) { return OpenPath(path, O_WRONLY | O_CREAT); }

bool Truncate(Handle handle) { return ::ftruncate(AsDescriptor(handle), 0) == 0; }

bool Identify(Handle handle, FileIdentity& identity)
{
    struct stat info;
    if (::fstat(AsDescriptor(handle), &info) != 0)
        return false;
    identity.volume = static_cast<std::uint64_t>(info.st_dev);
    identity.indexHigh = 0;
    identity.indexLow = static_cast<std::uint64_t>(info.st_ino);
    identity.kind = S_ISREG(info.st_mode) ? FileKind::regular : S_ISDIR(info.st_mode) ? FileKind::directory : FileKind::other;
    return true;
}

Handle StandardHandle(int which) { return which == 1 || which == 2 ? which : invalidHandle; }

long long Read(Handle handle, char* buffer, std::size_t size)
{
    for (;;)
    {
        const ssize_t got = ::read(AsDescriptor(handle), buffer, size);
        if (got >= 0)
            return got;
        if (errno != EINTR)
            return readFailed;
    }
}

bool Write(Handle handle, const char* data, std::size_t size)
{
    while (size > 0)
    {
        const ssize_t done = ::write(AsDescriptor(handle), data, size);
        if (done < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

bool Close(Handle handle) { return ::close(AsDescriptor(handle)) == 0 || errno == EINTR; }

void* Allocate(std::size_t size) { return std::malloc(size); }

void* Reallocate(void* block, std::size_t size) { return std::realloc(block, size); }

void Release(void* block) { std::free(block); }

void ConsoleWrite(char c)
{
    static int console = -2;
    if (console == -2)
        console = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (console >= 0)
        Write(console, &c, 1);
}

void StandardWrite(int which, const char* data, std::size_t size) { Write(which, data, size); }

void DirectConsoleWrite(char c) { StandardWrite(1, &c, 1); }

void PrepareProcess(int&, char**&) {}

void ExitProcess(int status) { std::exit(status); }
} // namespace os
