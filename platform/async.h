// Read-ahead, write-behind and shared work: the calls of overlap.h for the back ends that have
// threads (posix/, win32/), over the primitives of threads.h (async.cpp, engine/). Each open
// file's reading ahead and writing behind, and each conversion's shared work, is an object of its
// owner's (FileWork, Sharing); nothing of it is the process's. The back end gives it the calls
// below and the raw calls of os.h.
#pragma once

#include "backend.h"

namespace os
{
// Given by the back end. Whether handle is a regular file that holds more than size bytes: what
// it gives does not depend on when it is read, and one block does not hold it all.
bool WorthReadingAhead(Handle handle, std::size_t size);
// Given by the back end. Whether emptying the file now (Truncate) makes the system write it out to
// the disk at its close (ext4, XFS and btrfs do so for a file that held bytes and is truncated to
// zero): its write-out is then started a step at a time as it is written behind (StartWriteOut).
bool WrittenOutWhenEmptied(Handle handle);
// Given by the back end. Starts the write-out to the disk of what the file holds, without waiting
// for it.
void StartWriteOut(Handle handle);
// Given by the back end. How many processors the process may run on (at least 1); each owner
// that watches asks it once (a few system calls and reads of the cgroup files).
unsigned ProcessorCount();
} // namespace os
