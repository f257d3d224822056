// POSIX back end of the raw calls in os.h.
#include "../os.h"

#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace os
{
namespace
{
int AsDescriptor(Handle handle) { return static_cast<int>(handle); }

// Whether standard output (1) and standard error (2) are the process's own: false when the
// descriptor was closed at start-up and could not be opened on /dev/null, so that it may now be
// one of the program's files, into which no message may go.
bool standardUsable[3] = {true, true, true};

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

Handle StandardHandle(int which) { return (which == 1 || which == 2) && standardUsable[which] ? which : invalidHandle; }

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

// Writes are done when Write returns.
bool WaitForWrites(Handle) { return true; }

bool Close(Handle handle) { return ::close(AsDescriptor(handle)) == 0 || errno == EINTR; }

void* Allocate(std::size_t size) { return std::malloc(size); }

void* Reallocate(void* block, std::size_t size) { return std::realloc(block, size); }

void Release(void* block) { std::free(block); }

void ConsoleWrite(char c)
{
    static int console = -2;
    if (console == -2)
        console = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (console < 0)
        return;
    // Only a process of the terminal's foreground group may write there: a background one would
    // be stopped by SIGTTOU (with stty tostop) and never finish, so its newline is dropped, as when
    // there is no terminal. SIGTTOU is ignored around the check and the write, so that a move to
    // the background between them cannot stop the process either.
    struct sigaction ignore = {};
    struct sigaction previous = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    const bool ignored = ::sigaction(SIGTTOU, &ignore, &previous) == 0;
    if (ignored && ::tcgetpgrp(console) == ::getpgrp())
        Write(console, &c, 1);
    if (ignored)
        ::sigaction(SIGTTOU, &previous, nullptr);
}

void StandardWrite(int which, const char* data, std::size_t size)
{
    const Handle stream = StandardHandle(which);
    if (stream != invalidHandle)
        Write(stream, data, size);
}

void DirectConsoleWrite(char c) { StandardWrite(1, &c, 1); }

void PrepareProcess(int&, char**&)
{
    // A reader that has gone makes a write fail with EPIPE, reported as any failed write (or
    // dropped, for a message), instead of ending the process by a signal.
    ::signal(SIGPIPE, SIG_IGN);
    // Descriptors 0 to 2 that are closed are opened on /dev/null, so that none of the program's
    // own files can take their numbers and receive its messages. Opens take the lowest free
    // number: going up from 0, each open lands on the descriptor being filled.
    for (int fd = 0; fd <= 2; ++fd)
    {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        int opened;
        do
            opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        while (opened < 0 && errno == EINTR);
        if (opened != fd)
        {
            if (opened >= 0)
                ::close(opened);
            standardUsable[fd] = false;
        }
    }
}

void ExitProcess(int status) { std::exit(status); }
} // namespace os
