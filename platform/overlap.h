// Reads and writes in blocks whose work may overlap the program's, and work shared among threads:
// the back ends with threads (posix/, win32/) read a regular file's next block ahead, write large
// blocks behind and share work out (async.cpp, engine/); the others do each when asked
// (synchronous.cpp, and their own Write). Reached through SYSTEM_CALL, as the calls of os.h are.
#pragma once

#include "os.h"

namespace os
{
// Reads into a block of the caller's: front bytes, then size bytes that the read fills, then
// readSlack bytes (the whole allocated with Allocate). Reads up to size bytes to block + front and
// returns the count (0 at the end of the file), readFailed or readOtherFailure. A back end may read
// ahead, for a regular file: it then hands back in `block` another block of the same form, holding
// what a read done now would give, takes the caller's block and reads the bytes after them into it
// on a thread of its own, for the next ReadBlock of the handle, which must ask for the same front,
// size and stop byte. The bytes before and after the size bytes are the caller's; Close waits for
// a read still going and releases the block the back end holds. What a regular file gives is the
// same either way: only the read done ahead of time, which nobody may ask for, is extra. After a
// read of some bytes, stopAt is where the first stop byte among them lies (from block + front), or
// the count where none does: the thread that read them looked, so that a read ahead also takes
// that search off the caller's thread.
inline constexpr std::size_t readSlack = 64;
long long ReadBlock(Handle handle, char*& block, std::size_t front, std::size_t size, char stop, std::size_t& stopAt);
// Writes all size bytes; false when that failed. A back end may write behind a write of at least
// writeBehindMinimum bytes: it keeps the bytes where they are and writes them on a thread of its
// own while the caller goes on, in order; the caller leaves them untouched until WaitUntilUnused
// (or WaitForWrites, or Close) says they are written, and has at most mostWritesBehind such writes
// waiting when it gives another (it waits until a block is unused before it fills it again). A
// failure of such a write is told by the next Write or WaitForWrites of the handle, and nothing
// after it reaches the file. A smaller write is done when Write returns.
inline constexpr std::size_t writeBehindMinimum = 64 * 1024;
inline constexpr std::size_t mostWritesBehind = 4;
bool Write(Handle handle, const char* data, std::size_t size);
// Waits until no write of the handle still to do reads any byte of [from, to). Never fails.
void WaitUntilUnused(Handle handle, const char* from, const char* to);
// Waits until every byte given to Write for the handle has reached the system; false when one of
// those writes failed and Write has not told it yet (a back end that writes at once: true).
bool WaitForWrites(Handle handle);
// Work shared among threads: ShareWork runs work(context, part) for every part below parts, part 0
// on the calling thread and the others at the same time on helper threads, and returns once every
// part is done; the parts' writes are then the caller's to read. SharedParts is how many parts can
// run at once now (policy::CSharing), never more than it first said: 1 where the back end has no
// threads (synchronous.cpp, and ShareWork then runs the parts in turn). ShareAtMost, before the
// first SharedParts, sets that most whatever the processors (the fault layer's parts=N).
unsigned SharedParts();
void ShareAtMost(unsigned parts);
void ShareWork(unsigned parts, void (*work)(void* context, unsigned part), void* context);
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
