// Fault injection over the real back end; see fault.h for the rules.
#include "fault.h"

#include "../backend.h"

#include <cstdlib>
#include <cstring>

namespace fault
{
namespace
{
// Files, allocations, reads and queries are counted from 1, so 0 in those fields means no rule. A
// limit of 0 bytes is a real setting, so full needs its own flag beside fullAfter.
struct Rules
{
    long readFile = 0;
    unsigned long long readAfter = 0;
    bool full = false;
    unsigned long long fullAfter = 0;
    long closeFile = 0;
    long allocNumber = 0;
    long otherNumber = 0;
    long identifyNumber = 0;
    unsigned long parts = 0;
};

// The setting is parsed at the first call and kept, so changing the environment later has no
// effect.
const Rules& TheRules()
{
    static const Rules rules = [] {
        Rules parsed;
        const char* text = std::getenv("TARVELON_FAULTS");
        while (text && *text)
        {
            char* rest = nullptr;
            if (std::strncmp(text, "read=", 5) == 0)
            {
                // For "read=1:4096" strtol stops at the colon and strtoull takes 4096. Plain
                // "read=1" leaves readAfter at 0, so the first read of that file fails.
                parsed.readFile = std::strtol(text + 5, &rest, 10);
                if (*rest == ':')
                    parsed.readAfter = std::strtoull(rest + 1, &rest, 10);
            }
            else if (std::strncmp(text, "full=", 5) == 0)
            {
                parsed.full = true;
                parsed.fullAfter = std::strtoull(text + 5, &rest, 10);
            }
            else if (std::strncmp(text, "close=", 6) == 0)
                parsed.closeFile = std::strtol(text + 6, &rest, 10);
            else if (std::strncmp(text, "alloc=", 6) == 0)
                parsed.allocNumber = std::strtol(text + 6, &rest, 10);
            else if (std::strncmp(text, "other=", 6) == 0)
                parsed.otherNumber = std::strtol(text + 6, &rest, 10);
            else if (std::strncmp(text, "identify=", 9) == 0)
                parsed.identifyNumber = std::strtol(text + 9, &rest, 10);
            else if (std::strncmp(text, "parts=", 6) == 0)
                parsed.parts = std::strtoul(text + 6, &rest, 10);
            // An unknown rule, or anything left after a number, is skipped up to the next comma. A
            // rule given twice keeps its last value.
            const char* comma = std::strchr(text, ',');
            text = comma ? comma + 1 : nullptr;
        }
        return parsed;
    }();
    return rules;
}

// Which file, in open order, each handle is; and how much each file has delivered.
constexpr int maximumFiles = 16;
// A file's number is its slot here plus one, and the same slot indexes both byte counts. Slots are
// not given back at close, so the numbers stay in open order.
os::Handle handles[maximumFiles];
unsigned long long delivered[maximumFiles];
unsigned long long taken[maximumFiles];
int opened = 0;
long allocations = 0, reads = 0, identifications = 0;

// A failed open uses up no number, so the next file that does open gets it.
void Remember(os::Handle handle)
{
    if (handle != os::invalidHandle && opened < maximumFiles)
        handles[opened++] = handle;
}

// Searched from the newest slot, because the system may reuse the value of a closed handle: if
// files 1 and 2 both had handle 3, the answer is 2. 0 means the handle was not remembered.
int NumberOf(os::Handle handle)
{
    for (int i = opened - 1; i >= 0; --i)
        if (handles[i] == handle)
            return i + 1;
    return 0;
}

// Allocations and growths share one count. With alloc=3 the third request alone fails, and the
// fourth goes through.
bool AllocationFails() { return ++allocations == TheRules().allocNumber; }

// A read of the back end's, done now, failing where the rules say.
long long Read(os::Handle handle, char* buffer, std::size_t size)
{
    const Rules& rules = TheRules();
    if (++reads == rules.otherNumber)
        return os::readOtherFailure;
    const int number = NumberOf(handle);
    if (number == 0 || number != rules.readFile)
        return os::Read(handle, buffer, size);
    unsigned long long& done = delivered[number - 1];
    // Under read=1:100, reads of 64 bytes deliver 64, then 36, then fail. A file of exactly 100
    // bytes fails too, where its end would have been reported.
    if (done >= rules.readAfter)
        return os::readFailed;
    const unsigned long long left = rules.readAfter - done;
    const long long got = os::Read(handle, buffer, size < left ? size : static_cast<std::size_t>(left));
    if (got > 0)
        done += static_cast<unsigned long long>(got);
    return got;
}
} // namespace

os::Handle OpenForReading(const char* path)
{
    const os::Handle handle = os::OpenForReading(path);
    Remember(handle);
    return handle;
}

os::Handle OpenForWriting(const char* path)
{
    const os::Handle handle = os::OpenForWriting(path);
    Remember(handle);
    return handle;
}

bool Identify(os::Handle handle, os::FileIdentity& identity)
{
    if (++identifications == TheRules().identifyNumber)
        return false;
    return os::Identify(handle, identity);
}

// A file whose reads a rule counts is read at once, read by read, so that the counts stay those of
// a program that reads each block when it needs it.
long long ReadBlock(os::FileWork* work, os::Handle handle, char*& block, std::size_t front, std::size_t size, char stop, std::size_t& stopAt)
{
    const Rules& rules = TheRules();
    const int number = NumberOf(handle);
    // With other= set, any file's read may be the K-th, so all of them are counted here.
    if (rules.otherNumber != 0 || (number != 0 && number == rules.readFile))
    {
        const long long got = Read(handle, block + front, size);
        stopAt = os::FirstOf(block + front, got, stop);
        return got;
    }
    return os::ReadBlock(work, handle, block, front, size, stop, stopAt);
}

bool WriteBlock(os::FileWork* work, os::Handle handle, const char* data, std::size_t size)
{
    const Rules& rules = TheRules();
    const int number = NumberOf(handle);
    if (!rules.full || number == 0)
        return os::WriteBlock(work, handle, data, size);
    unsigned long long& done = taken[number - 1];
    // This cannot wrap below zero: done grows only by sizes that fit and is otherwise set to
    // fullAfter.
    const unsigned long long room = rules.fullAfter - done;
    if (size <= room)
    {
        done += size;
        return os::WriteBlock(work, handle, data, size);
    }
    done = rules.fullAfter;
    // Under full=100, two writes of 60 store 60 and then 40. This result is not needed, since the
    // write is reported as failed either way.
    if (room > 0)
        os::WriteBlock(work, handle, data, static_cast<std::size_t>(room));
    return false;
}

bool Close(os::Handle handle)
{
    const bool fails = NumberOf(handle) == TheRules().closeFile;
    // The real close comes first in the expression, so the handle is closed even when the rule
    // reports a failure.
    return os::Close(handle) && !fails;
}

void* Allocate(std::size_t size) { return AllocationFails() ? nullptr : os::Allocate(size); }

// A refused growth never reaches the back end, so the old block stays valid and still belongs to
// the caller.
void* Reallocate(void* block, std::size_t size) { return AllocationFails() ? nullptr : os::Reallocate(block, size); }

os::Sharing* StartSharing()
{
    // The parts asked for go through the back end's own rules, as a machine's processors would.
    os::Sharing* const sharing = os::StartSharing();
    // Set before the caller gets the object, and so before its first query for parts could settle
    // the number from the processors.
    if (TheRules().parts > 0)
        os::ShareAtMost(sharing, static_cast<unsigned>(TheRules().parts));
    return sharing;
}
} // namespace fault
