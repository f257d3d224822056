// POSIX back end of the raw calls in os.h.
#include "../os.h"

#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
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

bool WriteAll(Handle handle, const char* data, std::size_t size)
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

// Write-behind: large writes of one file at a time (the owner) are queued where their bytes lie,
// and a thread of their own writes them out while the program goes on converting. The queue holds
// queueLength writes at most; the program's own blocks bound what an interrupted run may not have
// written yet. After a failed write the thread drops the rest: nothing more reaches the file, and
// the failure is told to the next call for it. Everything the two threads share is under `lock`;
// the bytes of a queued write are read by the writer only, until it has finished with it.
constexpr std::size_t queueLength = 8;
// The writer is woken once handOff writes wait for it, or when the program is to wait for it (see
// Nudge): one wake-up, a system call and two switches of thread, for every two blocks rather than
// for each.
constexpr unsigned long long handOff = 2;

struct QueuedWrite
{
    const char* data;
    std::size_t size;
};

struct WriteBehind
{
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t filled = PTHREAD_COND_INITIALIZER; // a write was queued, or stop was set
    pthread_cond_t emptied = PTHREAD_COND_INITIALIZER; // a write was finished with
    pthread_t thread;
    QueuedWrite queue[queueLength];
    unsigned long long put = 0;   // writes queued so far
    unsigned long long taken = 0; // writes the writer has finished with
    Handle owner = invalidHandle;
    Handle replaced = invalidHandle; // a file emptied of what it held (see Truncate)
    bool failed = false; // a write of the owner failed
    bool told = false;   // and the program was told
    bool running = false;
    bool unavailable = false; // no thread could be had: every write goes straight
    bool stop = false;
};
WriteBehind behind;

// How much of a file emptied of what it held is written before its write-out to the disk is
// started (see WriteBehindThread).
constexpr std::size_t writeOutStep = 1024 * 1024;

void* WriteBehindThread(void*)
{
    std::size_t notWrittenOut = 0;
    pthread_mutex_lock(&behind.lock);
    for (;;)
    {
        while (behind.put == behind.taken && !behind.stop)
            pthread_cond_wait(&behind.filled, &behind.lock);
        if (behind.put == behind.taken)
            break;
        const QueuedWrite next = behind.queue[behind.taken % queueLength];
        const Handle handle = behind.owner;
        const bool skip = behind.failed;
        const bool replaced = handle == behind.replaced;
        pthread_mutex_unlock(&behind.lock);
        const bool written = skip || WriteAll(handle, next.data, next.size);
#if defined(SYNC_FILE_RANGE_WRITE)
        // A file emptied of what it held is written out to the disk at its close (ext4, XFS and
        // btrfs do so for a file truncated to zero): that write-out is started here, a step at a
        // time as the bytes arrive, rather than all at once from the converter's thread at the
        // close.
        notWrittenOut += next.size;
        if (written && !skip && replaced && notWrittenOut >= writeOutStep)
        {
            ::sync_file_range(AsDescriptor(handle), 0, 0, SYNC_FILE_RANGE_WRITE);
            notWrittenOut = 0;
        }
#endif
        pthread_mutex_lock(&behind.lock);
        if (!written)
            behind.failed = true;
        ++behind.taken;
        pthread_cond_broadcast(&behind.emptied);
    }
    pthread_mutex_unlock(&behind.lock);
    return nullptr;
}

// With the lock held: starts the writer, once; false when it cannot be had.
bool StartWriteBehind()
{
    if (behind.running)
        return true;
    if (behind.unavailable)
        return false;
    // The writer takes no signals: they stay the program's thread's, as without it.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    behind.running = pthread_create(&behind.thread, nullptr, WriteBehindThread, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    behind.unavailable = !behind.running;
    return behind.running;
}

// With the lock held, before the program waits for the writer: wakes it for what is queued.
void Nudge()
{
    if (behind.put != behind.taken)
        pthread_cond_signal(&behind.filled);
}

// With the lock held: waits until the writer has finished with every write queued.
void WaitForQueue()
{
    Nudge();
    while (behind.taken != behind.put)
        pthread_cond_wait(&behind.emptied, &behind.lock);
}

// With the lock held, the queue empty: false when a write of handle failed untold (it is told now).
bool TellFailure(Handle handle)
{
    if (behind.owner != handle || !behind.failed || behind.told)
        return true;
    behind.told = true;
    return false;
}

// Blocks of at least largeAllocation bytes start on a page (see Allocate).
constexpr std::size_t largeAllocation = 64 * 1024;
constexpr std::size_t pageSize = 4096;

void* AllocatePages(std::size_t size) { return std::aligned_alloc(pageSize, (size + pageSize - 1) / pageSize * pageSize); }

// Read-ahead: one regular file at a time (the owner) has its next block read on a thread of its
// own while the program works on the one before, so that the system's copy of the bytes runs
// beside the conversion. Only regular files: what they give does not depend on when they are read,
// whereas a pipe or a terminal read early could wait for bytes the program would never ask for.
// The thread holds one block: asked for (`asked`), it reads into it and sets `finished`; the
// next ReadBlock of the owner takes it and hands over the caller's block for the read after.
// Everything the two threads share is under `lock`; the held block's bytes are the reader's
// from `asked` until `finished`.
constexpr std::size_t readAheadMinimum = 64 * 1024;

struct ReadAhead
{
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t wake = PTHREAD_COND_INITIALIZER; // a read was asked for, or stop was set
    pthread_cond_t done = PTHREAD_COND_INITIALIZER; // the read asked for finished
    pthread_t thread;
    Handle owner = invalidHandle;
    char* block = nullptr; // the block held: being read into, read, or idle
    std::size_t front = 0;
    std::size_t size = 0;
    long long result = 0;
    bool asked = false;
    bool finished = false;
    bool running = false;
    bool unavailable = false; // no thread could be had: every read is done when asked for
    bool stop = false;
};
ReadAhead ahead;

long long ReadNow(Handle handle, char* buffer, std::size_t size)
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

void* ReadAheadThread(void*)
{
    pthread_mutex_lock(&ahead.lock);
    for (;;)
    {
        while (!(ahead.asked && !ahead.finished) && !ahead.stop)
            pthread_cond_wait(&ahead.wake, &ahead.lock);
        if (ahead.stop)
            break;
        const Handle handle = ahead.owner;
        char* const into = ahead.block + ahead.front;
        const std::size_t size = ahead.size;
        pthread_mutex_unlock(&ahead.lock);
        const long long got = ReadNow(handle, into, size);
        pthread_mutex_lock(&ahead.lock);
        ahead.result = got;
        ahead.finished = true;
        pthread_cond_signal(&ahead.done);
    }
    pthread_mutex_unlock(&ahead.lock);
    return nullptr;
}

// With ahead.lock held: waits until no read is going.
void WaitForReadAhead()
{
    while (ahead.asked && !ahead.finished)
        pthread_cond_wait(&ahead.done, &ahead.lock);
}

// With ahead.lock held: makes handle the owner with a block of its own, and starts the reader
// once; false when a block or the thread cannot be had.
bool ClaimReadAhead(Handle handle, std::size_t front, std::size_t size)
{
    if (ahead.unavailable)
        return false;
    char* const block = static_cast<char*>(AllocatePages(front + size + readSlack));
    if (block == nullptr)
        return false;
    std::memset(block + front + size, 0, readSlack);
    if (!ahead.running)
    {
        // The reader takes no signals: they stay the program's thread's, as without it.
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        ahead.running = pthread_create(&ahead.thread, nullptr, ReadAheadThread, nullptr) == 0;
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (!ahead.running)
        {
            ahead.unavailable = true;
            std::free(block);
            return false;
        }
    }
    ahead.owner = handle;
    ahead.block = block;
    ahead.front = front;
    ahead.size = size;
    ahead.asked = ahead.finished = false;
    return true;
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
    if (::ftruncate(AsDescriptor(handle), 0) != 0)
        return false;
    pthread_mutex_lock(&behind.lock);
    behind.replaced = handle;
    pthread_mutex_unlock(&behind.lock);
    return true;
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

long long Read(Handle handle, char* buffer, std::size_t size) { return ReadNow(handle, buffer, size); }

long long ReadBlock(Handle handle, char*& block, std::size_t front, std::size_t size)
{
    pthread_mutex_lock(&ahead.lock);
    if (ahead.owner == handle && ahead.asked)
    {
        WaitForReadAhead();
        const long long got = ahead.result;
        char* const ready = ahead.block;
        // The caller's block is free now: the bytes after these go into it, unless the file
        // ended or failed here.
        ahead.block = block;
        ahead.finished = false;
        ahead.asked = got > 0;
        if (ahead.asked)
            pthread_cond_signal(&ahead.wake);
        pthread_mutex_unlock(&ahead.lock);
        block = ready;
        return got;
    }
    bool claimed = false;
    if (ahead.owner == invalidHandle && size >= readAheadMinimum)
    {
        struct stat info;
        // A file that one block holds (a layout, say) has nothing to read ahead.
        claimed = ::fstat(AsDescriptor(handle), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > static_cast<off_t>(size) &&
                  ClaimReadAhead(handle, front, size);
    }
    pthread_mutex_unlock(&ahead.lock);
    if (!claimed)
    {
        // A read that may wait long (a pipe, a terminal) leaves nothing queued unwritten meanwhile.
        pthread_mutex_lock(&behind.lock);
        Nudge();
        pthread_mutex_unlock(&behind.lock);
    }
    const long long got = ReadNow(handle, block + front, size);
    if (claimed && got > 0)
    {
        pthread_mutex_lock(&ahead.lock);
        ahead.asked = true;
        pthread_cond_signal(&ahead.wake);
        pthread_mutex_unlock(&ahead.lock);
    }
    return got;
}

bool Write(Handle handle, const char* data, std::size_t size)
{
    pthread_mutex_lock(&behind.lock);
    // The writer passes to another file only once its queue is empty and no failure waits to be
    // told.
    if (behind.owner != handle && behind.running)
    {
        WaitForQueue();
        if (!behind.failed || behind.told)
        {
            behind.owner = invalidHandle;
            behind.failed = behind.told = false;
        }
    }
    if (behind.owner == handle && behind.failed)
    {
        WaitForQueue();
        behind.told = true;
        pthread_mutex_unlock(&behind.lock);
        return false;
    }
    const bool claimable = behind.owner == handle || behind.owner == invalidHandle;
    if (size < writeBehindMinimum || !claimable || !StartWriteBehind())
    {
        // Straight to the file, after what is queued for it.
        if (behind.owner == handle)
            WaitForQueue();
        const bool failedBefore = !TellFailure(handle);
        pthread_mutex_unlock(&behind.lock);
        return !failedBefore && WriteAll(handle, data, size);
    }
    behind.owner = handle;
    if (behind.put - behind.taken == queueLength)
        Nudge();
    while (behind.put - behind.taken == queueLength && !behind.failed)
        pthread_cond_wait(&behind.emptied, &behind.lock);
    if (behind.failed)
    {
        WaitForQueue();
        behind.told = true;
        pthread_mutex_unlock(&behind.lock);
        return false;
    }
    behind.queue[behind.put % queueLength] = {data, size};
    ++behind.put;
    if (behind.put - behind.taken >= handOff)
        pthread_cond_signal(&behind.filled);
    pthread_mutex_unlock(&behind.lock);
    return true;
}

void WaitUntilUnused(Handle handle, const char* from, const char* to)
{
    pthread_mutex_lock(&behind.lock);
    if (behind.owner == handle)
    {
        // Writes are finished with in order: wait past the last queued one that reads the range.
        unsigned long long last = behind.taken;
        for (unsigned long long i = behind.taken; i != behind.put; ++i)
        {
            const QueuedWrite& queued = behind.queue[i % queueLength];
            if (queued.data < to && from < queued.data + queued.size)
                last = i + 1;
        }
        if (behind.taken < last)
            Nudge();
        while (behind.taken < last)
            pthread_cond_wait(&behind.emptied, &behind.lock);
    }
    pthread_mutex_unlock(&behind.lock);
}

bool WaitForWrites(Handle handle)
{
    pthread_mutex_lock(&behind.lock);
    if (behind.owner == handle)
        WaitForQueue();
    const bool worked = TellFailure(handle);
    pthread_mutex_unlock(&behind.lock);
    return worked;
}

bool Close(Handle handle)
{
    pthread_mutex_lock(&ahead.lock);
    if (ahead.owner == handle)
    {
        WaitForReadAhead();
        std::free(ahead.block);
        ahead.block = nullptr;
        ahead.owner = invalidHandle;
        ahead.asked = ahead.finished = false;
    }
    pthread_mutex_unlock(&ahead.lock);
    const bool written = WaitForWrites(handle);
    pthread_mutex_lock(&behind.lock);
    if (behind.owner == handle)
    {
        behind.owner = invalidHandle;
        behind.failed = behind.told = false;
    }
    if (behind.replaced == handle)
        behind.replaced = invalidHandle;
    pthread_mutex_unlock(&behind.lock);
    return (::close(AsDescriptor(handle)) == 0 || errno == EINTR) && written;
}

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

void ExitProcess(int status)
{
    // What the writer holds is written before the process ends, and the writer ends first.
    pthread_mutex_lock(&behind.lock);
    const bool running = behind.running;
    WaitForQueue();
    behind.stop = true;
    pthread_cond_signal(&behind.filled);
    pthread_mutex_unlock(&behind.lock);
    if (running)
        pthread_join(behind.thread, nullptr);
    // A read going ahead is let finish (a regular file's read ends), and the reader ends too.
    pthread_mutex_lock(&ahead.lock);
    const bool reading = ahead.running;
    WaitForReadAhead();
    ahead.stop = true;
    pthread_cond_signal(&ahead.wake);
    pthread_mutex_unlock(&ahead.lock);
    if (reading)
        pthread_join(ahead.thread, nullptr);
    std::exit(status);
}
} // namespace os
