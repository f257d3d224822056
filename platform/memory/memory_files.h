// An in-memory back end of os.h for tests and fuzzing: files are named byte strings, reads may be
// cut short on purpose, and nothing touches the real system.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace memoryfiles
{
// Forgets every file and setting.
void Reset();
void Put(const std::string& path, const std::string& bytes);
// The file's bytes; empty when there is none.
std::string Get(const std::string& path);
// Each read returns at most the next of these sizes (cycling); an empty list means no limit.
void SetReadSizes(std::vector<std::size_t> sizes);
} // namespace memoryfiles
