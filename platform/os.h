// The raw operating-system calls behind the platform API. One back end per system implements
// them (posix/, win32/, dos/, browser/, and memory/ for the fuzz targets; backend.h is what they
// give the pieces beneath this seam); the shared platform code calls nothing else of the system.
// Every call tells in its result whether it worked; none raises anything.
#pragma once

#include <cstddef>
#include <cstdint>

namespace os
{
using Handle = std::intptr_t;
inline constexpr Handle invalidHandle = -1;

// What ReadBlock returns besides a count of bytes: readFailed for a failure of the file, and
// readOtherFailure for a failure that is not a file error (no back end gives it; the fault layer
// does, for the abnormal-termination path).
inline constexpr long long readFailed = -1;
inline constexpr long long readOtherFailure = -2;

enum class FileKind : unsigned char { regular, directory, other };

// Who an open file is: two handles of one file give equal volume and index, whatever names
// opened them. The index is 128 bits wide, where the system has such a file id. A handle whose
// volume the system cannot tell (Wine's standard handles) is compared by its index alone: the
// guards that use this would rather refuse a run than miss one file behind two handles.
struct FileIdentity
{
    std::uint64_t volume = 0;
    std::uint64_t indexHigh = 0;
    std::uint64_t indexLow = 0;
    FileKind kind = FileKind::other;
    bool volumeKnown = true;
};

inline bool SameFile(const FileIdentity& a, const FileIdentity& b)
{
    return (a.volume == b.volume || !a.volumeKnown || !b.volumeKnown) && a.indexHigh == b.indexHigh &&
           a.indexLow == b.indexLow;
}

// Opens an existing file for reading; invalidHandle when that fails.
Handle OpenForReading(const char* path);
// Opens a file for writing, creating it when missing, and leaves its contents as they are;
// invalidHandle when that fails.
Handle OpenForWriting(const char* path);
// Empties a file opened for writing; false when that fails.
bool Truncate(Handle handle);
// Tells who the open file is; false when the system cannot tell.
bool Identify(Handle handle, FileIdentity& identity);
// The handle of standard output (1) or standard error (2); invalidHandle when there is none.
Handle StandardHandle(int which);

// Reads into a block of the caller's: front bytes, then size bytes that the read fills, then
// readSlack bytes (the whole allocated with Allocate). Reads up to size bytes to block + front and
// returns the count (0 at the end of the file), readFailed or readOtherFailure. A back end may read
// ahead, for a regular file (async.h): it then hands back in `block` another block of the same
// form, holding what a read done now would give, takes the caller's block and reads the bytes after
// them into it on a thread of its own, for the next ReadBlock of the handle, which must ask for the
// same front, size and stop byte. The bytes before and after the size bytes are the caller's; Close
// waits for a read still going and releases the block the back end holds. What a regular file
// gives is the same either way: only the read done ahead of time, which nobody may ask for, is
// extra. After a read of some bytes, stopAt is where the first stop byte among them lies (from
// block + front), or the count where none does: the thread that read them looked, so that a read
// ahead also takes that search off the caller's thread.
inline constexpr std::size_t readSlack = 64;
long long ReadBlock(Handle handle, char*& block, std::size_t front, std::size_t size, char stop, std::size_t& stopAt);
// Writes all size bytes; false when that failed. A back end may write behind a write of at least
// writeBehindMinimum bytes (async.h): it keeps the bytes where they are and writes them on a thread
// of its own while the caller goes on, in order; the caller leaves them untouched until
// WaitUntilUnused (or WaitForWrites, or Close) says they are written. A failure of such a write is
// told by the next Write or WaitForWrites of the handle, and nothing after it reaches the file. A
// smaller write is done when Write returns.
inline constexpr std::size_t writeBehindMinimum = 64 * 1024;
bool Write(Handle handle, const char* data, std::size_t size);
// Waits until no write of the handle still to do reads any byte of [from, to).
void WaitUntilUnused(Handle handle, const char* from, const char* to);
// Waits until every byte given to Write for the handle has reached the system; false when one of
// those writes failed and Write has not told it yet. A back end that writes at once
// (synchronous.cpp) returns true.
bool WaitForWrites(Handle handle);
// Work shared among threads: ShareWork runs work(context, part) for every part below parts, part 0
// on the calling thread and the others at the same time on helper threads, and returns once every
// part is done; the parts' writes are then the caller's to read. SharedParts is how many parts can
// run at once now, never more than it first said: 1 where the back end has no threads
// (synchronous.cpp), and ShareWork then runs the parts in turn, and 1 for a while where the
// helpers were found starved of processors.
unsigned SharedParts();
// Before the first SharedParts: shared work has at most `parts` parts, whatever the processors
// (the fault layer's parts=N, so that any machine runs the shared runs and their rules).
void ShareAtMost(unsigned parts);
void ShareWork(unsigned parts, void (*work)(void* context, unsigned part), void* context);
// Closes the handle once its writes are done; false when that, or a write not yet told, failed
// (the handle is gone all the same).
bool Close(Handle handle);

// The heap: null when no block is available.
void* Allocate(std::size_t size);
void* Reallocate(void* block, std::size_t size);
void Release(void* block);

// Writes one byte to the console device; dropped when there is none.
void ConsoleWrite(char c);
// Writes one byte through the system's direct console output, which goes to standard output and
// follows its redirection (MS-DOS function 06h); where the system has none, to standard output.
void DirectConsoleWrite(char c);
// Writes bytes to standard output (1) or standard error (2), ignoring failures.
void StandardWrite(int which, const char* data, std::size_t size);

// Prepares the process before anything else runs; may replace the argument vector (the Windows
// back end rebuilds it from the wide command line).
void PrepareProcess(int& argc, char**& argv);

// Ends the process with status once the writes given to Write are done; nothing more is written
// out.
[[noreturn]] void ExitProcess(int status);
} // namespace os

// Every call into the system from the shared platform code goes through this seam. The
// fault-injection build (TARVELON_FAULTS, tests only) routes it through platform/fault/, which
// fails chosen calls; the shipped builds call the back end directly, at no cost.
#if defined(TARVELON_FAULTS)
#include "fault/fault.h"
#define SYSTEM_CALL(name) fault::name
#else
#define SYSTEM_CALL(name) os::name
#endif
