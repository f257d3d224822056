// The CPU quota of the process's control groups (cgroup.h), from their files.
#include "cgroup.h"

#include "../../policy/policy.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace os
{
namespace
{
// Reads the start of a small file into text, ended by a null byte: false when it cannot be read.
bool ReadSmallFile(const char* path, char* text, std::size_t size)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::size_t got = 0;
    while (got + 1 < size)
    {
        const ssize_t done = ::read(fd, text + got, size - 1 - got);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            break;
        got += static_cast<std::size_t>(done);
    }
    ::close(fd);
    text[got] = '\0';
    return true;
}

// A path of up to four pieces joined, in path (room bytes, a null byte after them): false when it
// would not fit. (No printf: its code would cost every run the pages it is loaded from.)
struct Piece
{
    const char* text;
    std::size_t length;
};
Piece Text(const char* text) { return {text, std::strlen(text)}; }
bool JoinPath(char* path, std::size_t room, Piece first, Piece second, Piece third = {"", 0}, Piece fourth = {"", 0})
{
    std::size_t used = 0;
    for (const Piece& piece : {first, second, third, fourth})
    {
        if (piece.length >= room - used)
            return false;
        std::memcpy(path + used, piece.text, piece.length);
        used += piece.length;
    }
    path[used] = '\0';
    return true;
}

// The least nonzero of a and b (0: no limit).
unsigned Least(unsigned a, unsigned b) { return a == 0 || (b != 0 && b < a) ? b : a; }

// What the quota files of the group in folder allow: cpu.max (v2), or cpu.cfs_quota_us and
// cpu.cfs_period_us (v1); 0 for no limit or no files.
unsigned GroupProcessors(const char* folder, bool version2)
{
    char path[4200], text[64], period[64];
    if (version2)
    {
        if (!JoinPath(path, sizeof path, Text(folder), Text("/cpu.max")) || !ReadSmallFile(path, text, sizeof text))
            return 0;
        return policy::CpuMaxProcessors(text);
    }
    if (!JoinPath(path, sizeof path, Text(folder), Text("/cpu.cfs_quota_us")) || !ReadSmallFile(path, text, sizeof text))
        return 0;
    if (!JoinPath(path, sizeof path, Text(folder), Text("/cpu.cfs_period_us")) || !ReadSmallFile(path, period, sizeof period))
        return 0;
    return policy::CfsQuotaProcessors(text, period);
}

// What the group at base + group and every group above it allow, up to base itself (a container
// sees its own group as the root, under whatever name the membership gives).
unsigned HierarchyProcessors(const char* base, const char* group, std::size_t groupLength, bool version2)
{
    char folder[4096];
    if (!JoinPath(folder, sizeof folder, Text(base), {group, groupLength}))
        return 0;
    unsigned least = 0;
    std::size_t length = std::strlen(folder);
    const std::size_t baseLength = std::strlen(base);
    for (;;)
    {
        least = Least(least, GroupProcessors(folder, version2));
        while (length > baseLength && folder[length - 1] != '/')
            --length;
        if (length <= baseLength)
            break;
        folder[--length] = '\0';
    }
    return least;
}

// Whether the comma-separated list [from, to) holds the word "cpu".
bool NamesCpu(const char* from, const char* to)
{
    while (from < to)
    {
        const char* end = static_cast<const char*>(std::memchr(from, ',', static_cast<std::size_t>(to - from)));
        if (end == nullptr)
            end = to;
        if (end - from == 3 && std::memcmp(from, "cpu", 3) == 0)
            return true;
        from = end + 1;
    }
    return false;
}
} // namespace

unsigned CgroupProcessors(const char* root, const char* membership)
{
    char text[4096];
    if (!ReadSmallFile(membership, text, sizeof text))
        return 0;
    unsigned least = 0;
    for (const char* line = text; *line != '\0';)
    {
        const char* end = std::strchr(line, '\n');
        if (end == nullptr)
            end = line + std::strlen(line);
        // "hierarchy:controllers:path"
        const char* first = static_cast<const char*>(std::memchr(line, ':', static_cast<std::size_t>(end - line)));
        const char* second = first == nullptr ? nullptr
                                              : static_cast<const char*>(std::memchr(first + 1, ':', static_cast<std::size_t>(end - first - 1)));
        if (second != nullptr && second + 1 < end && second[1] == '/')
        {
            const char* const group = second + 1;
            const std::size_t groupLength = static_cast<std::size_t>(end - group);
            char base[4096];
            if (second == first + 1)
            {
                // Version 2: at the root, or under "unified" where version 1 is mounted beside it.
                least = Least(least, HierarchyProcessors(root, group, groupLength, true));
                if (JoinPath(base, sizeof base, Text(root), Text("/unified")))
                    least = Least(least, HierarchyProcessors(base, group, groupLength, true));
            }
            else if (NamesCpu(first + 1, second) &&
                     JoinPath(base, sizeof base, Text(root), Text("/"), {first + 1, static_cast<std::size_t>(second - first - 1)}))
                least = Least(least, HierarchyProcessors(base, group, groupLength, false));
        }
        line = *end == '\0' ? end : end + 1;
    }
    return least;
}
} // namespace os
