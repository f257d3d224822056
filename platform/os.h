// The raw operating-system calls behind the platform API. One back end per OS implements them
// (posix/os_posix.cpp, win32/os_win32.cpp); the shared platform code calls nothing else of the
// system. Calls report failure through their result and set error to the system's error number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace os
{
using Handle = std::intptr_t;
inline constexpr Handle invalidHandle = -1;
// The error number of a create open refused because the file is one it must not be.
inline constexpr int errorSameFile = -2;

// Opens an existing file for reading; directories are refused.
Handle OpenForReading(const char* path, int& error);
// Opens a file for writing, creating it when missing. When it is one of the count files in
// distinctFrom, fails with errorSameFile before changing anything; otherwise empties it.
Handle OpenForWriting(const char* path, const Handle* distinctFrom, std::size_t count, int& error);
// Reads up to size bytes; returns the count (0 at the end of the file) or -1.
long long Read(Handle handle, char* buffer, std::size_t size, int& error);
// Writes all size bytes; false when that failed.
bool Write(Handle handle, const char* data, std::size_t size, int& error);
bool Close(Handle handle, int& error);

// The heap, the C library's on every OS: null when no block is available.
inline void* Allocate(std::size_t size) { return std::malloc(size); }
inline void* Reallocate(void* block, std::size_t size) { return std::realloc(block, size); }

// Writes one byte to the console device; dropped when there is none.
void ConsoleWrite(char c);
// Writes bytes to standard output (1) or standard error (2), ignoring failures.
void StandardWrite(int which, const char* data, std::size_t size);

// Adjusts the argument vector at start-up (the Windows back end rebuilds it).
void PrepareArguments(int& argc, char**& argv);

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
