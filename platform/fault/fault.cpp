// Fault injection over the real back end; see fault.h for the rules.
#include "fault.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace fault
{
namespace
{
struct Rules
{
    long readFile = 0;
    unsigned long long readAfter = 0;
    long writeNumber = 0;
    long closeFile = 0;
    long allocNumber = 0;
    long throwNumber = 0;
};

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
                parsed.readFile = std::strtol(text + 5, &rest, 10);
                if (*rest == ':')
                    parsed.readAfter = std::strtoull(rest + 1, &rest, 10);
            }
            else if (std::strncmp(text, "write=", 6) == 0)
                parsed.writeNumber = std::strtol(text + 6, &rest, 10);
            else if (std::strncmp(text, "close=", 6) == 0)
                parsed.closeFile = std::strtol(text + 6, &rest, 10);
            else if (std::strncmp(text, "alloc=", 6) == 0)
                parsed.allocNumber = std::strtol(text + 6, &rest, 10);
            else if (std::strncmp(text, "throw=", 6) == 0)
                parsed.throwNumber = std::strtol(text + 6, &rest, 10);
            const char* comma = std::strchr(text, ',');
            text = comma ? comma + 1 : nullptr;
        }
        return parsed;
    }();
    return rules;
}

// Which file, in open order, each handle is; and how much each file has delivered.
constexpr int maximumFiles = 16;
os::Handle handles[maximumFiles];
unsigned long long delivered[maximumFiles];
int opened = 0;
long writes = 0, allocations = 0, reads = 0;

void Remember(os::Handle handle)
{
    if (handle != os::invalidHandle && opened < maximumFiles)
        handles[opened++] = handle;
}

int NumberOf(os::Handle handle)
{
    for (int i = opened - 1; i >= 0; --i)
        if (handles[i] == handle)
            return i + 1;
    return 0;
}

bool AllocationFails() { return ++allocations == TheRules().allocNumber; }
} // namespace

os::Handle OpenForReading(const char* path, int& error)
{
    const os::Handle handle = os::OpenForReading(path, error);
    Remember(handle);
    return handle;
}

os::Handle OpenForWriting(const char* path, const os::Handle* distinctFrom, std::size_t count, int& error)
{
    const os::Handle handle = os::OpenForWriting(path, distinctFrom, count, error);
    Remember(handle);
    return handle;
}

long long Read(os::Handle handle, char* buffer, std::size_t size, int& error)
{
    const Rules& rules = TheRules();
    if (++reads == rules.throwNumber)
        throw std::runtime_error("injected fault that is not a file error");
    const int number = NumberOf(handle);
    if (number == 0 || number != rules.readFile)
        return os::Read(handle, buffer, size, error);
    unsigned long long& done = delivered[number - 1];
    if (done >= rules.readAfter)
    {
        error = EIO;
        return -1;
    }
    const unsigned long long left = rules.readAfter - done;
    const long long got = os::Read(handle, buffer, size < left ? size : static_cast<std::size_t>(left), error);
    if (got > 0)
        done += static_cast<unsigned long long>(got);
    return got;
}

bool Write(os::Handle handle, const char* data, std::size_t size, int& error)
{
    if (++writes == TheRules().writeNumber)
    {
        error = EIO;
        return false;
    }
    return os::Write(handle, data, size, error);
}

bool Close(os::Handle handle, int& error)
{
    const bool fails = NumberOf(handle) == TheRules().closeFile;
    const bool closed = os::Close(handle, error);
    if (fails)
        error = EIO;
    return closed && !fails;
}

void* Allocate(std::size_t size) { return AllocationFails() ? nullptr : os::Allocate(size); }

void* Reallocate(void* block, std::size_t size) { return AllocationFails() ? nullptr : os::Reallocate(block, size); }
} // namespace fault
