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
} // namespace

Handle OpenForReading(const char* path, int& error)
{
    int fd;
    do
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
    {
        error = errno;
        return invalidHandle;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode))
    {
        error = S_ISDIR(info.st_mode) ? EISDIR : errno;
        ::close(fd);
        return invalidHandle;
    }
    return fd;
}

Handle OpenForWriting(const char* path, const Handle* distinctFrom, std::size_t count, int& error)
{
    // Opened without O_TRUNC: the file is emptied only once it is known not to be one of the
    // files being read, so that naming the source as destination loses nothing.
    int fd;
    do
        fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
    {
        error = errno;
        return invalidHandle;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0)
    {
        error = errno;
        ::close(fd);
        return invalidHandle;
    }
    for (std::size_t i = 0; i < count; ++i)
    {
        struct stat other;
        if (::fstat(AsDescriptor(distinctFrom[i]), &other) == 0 && other.st_dev == info.st_dev && other.st_ino == info.st_ino)
        {
            error = errorSameFile;
            ::close(fd);
            return invalidHandle;
        }
    }
    if (S_ISREG(info.st_mode) && ::ftruncate(fd, 0) != 0)
    {
        error = errno;
        ::close(fd);
        return invalidHandle;
    }
    return fd;
}

long long Read(Handle handle, char* buffer, std::size_t size, int& error)
{
    for (;;)
    {
        const ssize_t got = ::read(AsDescriptor(handle), buffer, size);
        if (got >= 0)
            return got;
        if (errno != EINTR)
        {
            error = errno;
            return -1;
        }
    }
}

bool Write(Handle handle, const char* data, std::size_t size, int& error)
{
    while (size > 0)
    {
        const ssize_t done = ::write(AsDescriptor(handle), data, size);
        if (done < 0)
        {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        data += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

bool Close(Handle handle, int& error)
{
    if (::close(AsDescriptor(handle)) != 0 && errno != EINTR)
    {
        error = errno;
        return false;
    }
    return true;
}

void ConsoleWrite(char c)
{
    static int console = -2;
    if (console == -2)
        console = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (console >= 0)
    {
        int error = 0;
        Write(console, &c, 1, error);
    }
}

void StandardWrite(int which, const char* data, std::size_t size)
{
    int error = 0;
    Write(which, data, size, error);
}

void PrepareArguments(int&, char**&) {}

void ExitProcess(int status)
{
    std::exit(status);
}
} // namespace os
