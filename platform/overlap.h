// Reads and writes in blocks whose work may overlap the program's, and work shared among threads:
// the back ends with threads (posix/, win32/) read a regular file's next block ahead, write large
// blocks behind and share work out (async.cpp, engine/); the others do each when asked
// (synchronous.cpp). The state of each belongs to its owner, which starts it, passes it to every
// call and ends it: an open file's FileWork (CStdioFile), a conversion's Sharing
// (platform::CHelpers). Reached through SYSTEM_CALL, as the calls of os.h are.
#pragma once

#include "os.h"

namespace os
{
// What one open file reads ahead and writes behind, opaque to its owner. StartFileWork gives it for
// a handle just opened; null where the back end has no threads or no memory for it, and every
// call below then reads and writes when asked. EndFileWork, before the handle closes, waits for a
// read still going ahead and releases the block held for it, waits for the file's writes, ends
// its threads and releases the work: false when one of those writes failed and was not told yet
// (null: true). The process ends only after its owner ended it (platform::Exit closes every file).
struct FileWork;
FileWork* StartFileWork(Handle handle);
bool EndFileWork(FileWork* work);
// Empties a file opened for writing, as Truncate does; false when that fails. Where the system
// writes a file emptied of what it held out to the disk at its close, a back end that writes
// behind starts that write-out step by step as it writes (async.h).
bool Empty(FileWork* work, Handle handle);

// Reads into a block of the caller's: front bytes, then size bytes that the read fills, then
// readSlack bytes (the whole allocated with Allocate). Reads up to size bytes to block + front and
// returns the count (0 at the end of the file), readFailed or readOtherFailure. A back end may read
// ahead, for a regular file: it then hands back in `block` another block of the same form, holding
// what a read done now would give, takes the caller's block and reads the bytes after them into it
// on a thread of its own, for the next ReadBlock of the file, which must ask for the same front,
// size and stop byte. The bytes before and after the size bytes are the caller's; EndFileWork
// waits for a read still going and releases the block the back end holds. What a regular file
// gives is the same either way: only the read done ahead of time, which nobody may ask for, is
// extra. After a read of some bytes, stopAt is where the first stop byte among them lies (from
// block + front), or the count where none does: the thread that read them looked, so that a read
// ahead also takes that search off the caller's thread.
inline constexpr std::size_t readSlack = 64;
long long ReadBlock(FileWork* work, Handle handle, char*& block, std::size_t front, std::size_t size, char stop, std::size_t& stopAt);
// Writes all size bytes; false when that failed. A back end may write behind a write of at least
// writeBehindMinimum bytes: it keeps the bytes where they are and writes them on a thread of its
// own while the caller goes on, in order; the caller leaves them untouched until WaitUntilUnused
// (or WaitForWrites, or EndFileWork) says they are written, and has at most mostWritesBehind such
// writes waiting when it gives another (it waits until a block is unused before it fills it
// again). A failure of such a write is told by the next WriteBlock or WaitForWrites of the file,
// and nothing after it reaches the file. A smaller write is done when WriteBlock returns.
inline constexpr std::size_t writeBehindMinimum = 64 * 1024;
inline constexpr std::size_t mostWritesBehind = 4;
bool WriteBlock(FileWork* work, Handle handle, const char* data, std::size_t size);
// Waits until no write of the file still to do reads any byte of [from, to). Never fails.
void WaitUntilUnused(FileWork* work, const char* from, const char* to);
// Waits until every byte given to WriteBlock for the file has reached the system; false when one
// of those writes failed and WriteBlock has not told it yet (a back end that writes at once: true).
bool WaitForWrites(FileWork* work);

// Work shared among threads, opaque to its owner. StartSharing gives it (null where the back end
// has no threads or no memory for it); its helper threads start when a call first needs them, and
// EndSharing ends them and releases it. ShareWork runs work(context, part) for every part below
// parts, part 0 on the calling thread and the others at the same time on helper threads, and
// returns once every part is done; the parts' writes are then the caller's to read. SharedParts is
// how many parts can run at once now (policy::CSharing), never more than it first said: 1 for
// null (and ShareWork then runs the parts in turn). ShareAtMost, before the first SharedParts,
// sets that most whatever the processors (the fault layer's parts=N). All are called from the
// owner's thread.
struct Sharing;
Sharing* StartSharing();
void EndSharing(Sharing* sharing);
unsigned SharedParts(Sharing* sharing);
void ShareAtMost(Sharing* sharing, unsigned parts);
void ShareWork(Sharing* sharing, unsigned parts, void (*work)(void* context, unsigned part), void* context);
// The reads of the file made when asked for (not read ahead: a pipe's, say) count in the sharing's
// rule for input that bounds the run (policy::CSharing::CountRead), until another sharing or null
// is set; the owner of the sharing sets null before it ends it.
void PaceSharing(FileWork* work, Sharing* sharing);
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
