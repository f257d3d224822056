// Read-ahead, write-behind and shared work: the calls of overlap.h for the back ends that have
// threads (posix/, win32/), one engine (async.cpp, engine/) over the primitives of threads.h. The
// back end gives it the calls below that act at once, and calls it from its Truncate, Close and
// ExitProcess.
#pragma once

#include "backend.h"

namespace os
{
// Given by the back end. Writes all size bytes now; false when that failed.
bool WriteNow(Handle handle, const char* data, std::size_t size);
// Given by the back end. Whether handle is a regular file that holds more than size bytes: what
// it gives does not depend on when it is read, and one block does not hold it all.
bool WorthReadingAhead(Handle handle, std::size_t size);
// Given by the back end. Starts the write-out to the disk of what the file holds, without waiting
// for it (for a file marked emptied).
void StartWriteOut(Handle handle);
// Given by the back end. How many processors the process may run on (at least 1).
unsigned ProcessorCount();

// The file was emptied of what it held: its write-out to the disk is started a step at a time as
// it is written behind (StartWriteOut).
void MarkEmptied(Handle handle);
// Before the back end closes handle: waits for a read of it going ahead and releases the block
// held for it, then waits for its writes; false when one of those failed untold.
bool FinishHandle(Handle handle);
// Before the process ends: every write queued is done, and the threads end.
void FinishThreads();
} // namespace os
