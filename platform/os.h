// The raw operating-system calls behind the platform API: one back end per system implements them
// (posix/, win32/, dos/, browser/, and memory/ for the fuzz targets; backend.h is what they give
// the pieces beneath this seam). The reads and writes in blocks that may overlap the program, and
// the work shared among threads, are overlap.h, whose state the files and the conversion own. The shared platform code calls nothing else of the
// system, through the seam SYSTEM_CALL (overlap.h). Every call tells in its result whether it
// worked; none raises anything.
#pragma once

#include <cstddef>
#include <cstdint>

namespace os
{
using Handle = std::intptr_t;
inline constexpr Handle invalidHandle = -1;

// What a read returns besides a count of bytes: readFailed for a failure of the file, and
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
// Opens a file for writing, creating it when missing, its contents kept; invalidHandle on failure.
Handle OpenForWriting(const char* path);
// Empties a file opened for writing; false when that fails.
bool Truncate(Handle handle);
// Tells who the open file is; false when the system cannot tell.
bool Identify(Handle handle, FileIdentity& identity);
// The handle of standard output (1) or standard error (2); invalidHandle when there is none.
Handle StandardHandle(int which);
// Writes all size bytes now; false when that failed.
bool Write(Handle handle, const char* data, std::size_t size);
// Closes the handle; false when that failed (the handle is gone all the same). Its owner has
// ended its FileWork (overlap.h) first, so no write of it is left to do.
bool Close(Handle handle);

// Allocates a block of the heap; null when none is available.
void* Allocate(std::size_t size);
// Moves a block to one of size bytes, its bytes kept; null, the block untouched, when none is.
void* Reallocate(void* block, std::size_t size);
// Gives a block back to the heap; null is nothing.
void Release(void* block);

// Writes one byte to the console device; dropped when there is none.
void ConsoleWrite(char c);
// Writes one byte through the system's direct console output, which follows standard output's
// redirection (MS-DOS function 06h); where the system has none, to standard output. Never fails.
void DirectConsoleWrite(char c);
// Writes bytes to standard output (1) or standard error (2); failures are ignored.
void StandardWrite(int which, const char* data, std::size_t size);

// Prepares the process before anything else runs; may replace the argument vector (the Windows
// back end rebuilds it from the wide command line). Never fails.
void PrepareProcess(int& argc, char**& argv);

// Ends the process with status; nothing more is written out (the files' owners have ended their
// writes behind: platform::Exit closes them, platform::EndAbnormally settles them).
[[noreturn]] void ExitProcess(int status);
} // namespace os
