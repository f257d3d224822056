// Fault injection for tests: the same calls as os.h, failing where the TARVELON_FAULTS setting
// asks. Every call comes from the program's one thread (a back end that writes behind does so
// beneath this layer), so the counts need no locking. Only the fault-injection builds
// (TARVELON_FAULTS defined) include this. Rules, separated by commas; files are numbered in open
// order (1 source, 2 layout file, 3 destination):
//   read=F:N   reads of file F fail once N bytes of it have been delivered
//   full=N     every file written takes N bytes and then refuses, as a full disk does: the write
//              that reaches past N stores what fits and fails, and so does every write after it
//   close=F    closing file F fails (after its pending output was written)
//   alloc=K    the K-th heap allocation (or growth) finds no memory
//   other=K    the K-th read fails with a failure that is not a file error
//   identify=K the K-th identity query of a file fails
//   parts=N    runs of lines are shared out in up to N parts, as on a machine with more
//              processors, through the same sharing rules (os::ShareAtMost on each sharing
//              started; not a failure: it lets every machine test the shared runs)
#pragma once

#include "../overlap.h"

namespace fault
{
os::Handle OpenForReading(const char* path);
os::Handle OpenForWriting(const char* path);
bool Identify(os::Handle handle, os::FileIdentity& identity);
long long ReadBlock(os::FileWork* work, os::Handle handle, char*& block, std::size_t front, std::size_t size, char stop, std::size_t& stopAt);
bool WriteBlock(os::FileWork* work, os::Handle handle, const char* data, std::size_t size);
bool Close(os::Handle handle);
void* Allocate(std::size_t size);
void* Reallocate(void* block, std::size_t size);
os::Sharing* StartSharing();

// The calls no rule fails go straight to the back end.
using os::ConsoleWrite;
using os::DirectConsoleWrite;
using os::Empty;
using os::EndFileWork;
using os::EndSharing;
using os::ExitProcess;
using os::PaceSharing;
using os::PrepareProcess;
using os::Release;
using os::SharedParts;
using os::ShareWork;
using os::StandardHandle;
using os::StandardWrite;
using os::StartFileWork;
using os::WaitForWrites;
using os::WaitUntilUnused;
} // namespace fault
