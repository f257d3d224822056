// POSIX back end of the raw calls in os.h.
#include "../async.h"
#include "../guard.h"
#include "../../policy/policy.h"
#include "cgroup.h"

#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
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

// Blocks of at least largeAllocation bytes start on a page (see Allocate).
constexpr std::size_t largeAllocation = 64 * 1024;
constexpr std::size_t pageSize = 4096;

// The bytes of the rounding are guard bytes (guard.h).
void* AllocatePages(std::size_t size)
{
    const std::size_t rounded = (size + pageSize - 1) / pageSize * pageSize;
    char* const block = static_cast<char*>(std::aligned_alloc(pageSize, rounded));
    if (block != nullptr)
        GuardBytes(Guard::pageRounding, block + size, rounded - size);
    return block;
}

Handle OpenPath(const char* path, int flags)
{
    int fd;
    do
        fd = ::open(path, flags | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    return fd < 0 ? invalidHandle : fd;
}
} // namespace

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

bool WorthReadingAhead(Handle handle, std::size_t size)
{
    struct stat info;
    return ::fstat(AsDescriptor(handle), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > static_cast<off_t>(size);
}

unsigned ProcessorCount()
{
    // The processors the process may run on (taskset, a container's set), not the machine's, and
    // no more than a container's CPU quota gives, where every processor stays in its set.
    unsigned affinity = 0;
#if defined(CPU_COUNT)
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        affinity = static_cast<unsigned>(CPU_COUNT(&set));
#endif
    if (affinity == 0)
    {
        const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
        affinity = online > 0 ? static_cast<unsigned>(online) : 1;
    }
#if defined(__linux__)
    return policy::UsableProcessors(affinity, CgroupProcessors("/sys/fs/cgroup", "/proc/self/cgroup"));
#else
    return affinity;
#endif
}

bool WrittenOutWhenEmptied(Handle handle)
{
    // What Truncate empties: a regular file that holds bytes.
    struct stat info;
    return ::fstat(AsDescriptor(handle), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

void StartWriteOut([[maybe_unused]] Handle handle)
{
#if defined(SYNC_FILE_RANGE_WRITE)
    ::sync_file_range(AsDescriptor(handle), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

Handle OpenForReading(const char* path) { return OpenPath(path, O_RDONLY); }

Handle OpenForWriting(const char* path) { return OpenPath(path, O_WRONLY | O_CREAT); }

bool Truncate(Handle handle)
{
    // A file that is empty already (just created, say) is left alone: on ext4 a truncation to
    // zero marks the file for write-back at its close, which would then start writing every page
    // of the output from the converter's thread.
    struct stat info;
    if (::fstat(AsDescriptor(handle), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0)
        return true;
    return ::ftruncate(AsDescriptor(handle), 0) == 0;
}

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

bool Close(Handle handle) { return ::close(AsDescriptor(handle)) == 0 || errno == EINTR; }

// Large blocks (the read blocks) start on a page: the system copies a read fastest into memory
// that lies as the file's pages do, and up to half as fast a few bytes off.
void* Allocate(std::size_t size) { return size < largeAllocation ? std::malloc(size) : AllocatePages(size); }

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
    // So does a write past a file-size limit (ulimit -f): EFBIG, with what the file took, in
    // place of SIGXFSZ, on whichever thread makes the write.
    ::signal(SIGXFSZ, SIG_IGN);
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
