// Shared pieces of the fuzz targets: splitting the input, and the in-memory files.
#pragma once

#include "../converter/layout.h"
#include "../converter/tarvelon.h"
#include "../platform/memory/memory_files.h"
#include "model.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Stops the fuzzer with a message when a property fails.
#define FUZZ_CHECK(condition)                                                                                          \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(condition))                                                                                              \
        {                                                                                                              \
            std::fprintf(stderr, "property failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__);                   \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)

// Read sizes from one seed byte: 0 reads as much as fits, anything else gives short reads of 1
// to 16 bytes in a pattern, so that block boundaries fall everywhere.
inline std::vector<std::size_t> ReadSizes(std::uint8_t seed)
{
    if (seed == 0)
        return {};
    std::vector<std::size_t> sizes;
    for (unsigned i = 0; i < 7; ++i)
        sizes.push_back(1 + ((seed * (i + 3) + i * i) % 16));
    return sizes;
}

// The lines of the file, as the converter would gather them from pieces.
inline std::vector<std::string> ReadAllLines(CStdioFile& file)
{
    std::vector<std::string> lines;
    std::string line;
    CTextPiece piece;
    FileResult result;
    while ((result = file.ReadPiece(piece)) == FileResult::done)
    {
        FUZZ_CHECK(piece.size == 0 || piece.data != nullptr);
        line.append(piece.data, piece.size);
        if (piece.endsLine)
        {
            lines.push_back(line);
            line.clear();
        }
        else
            FUZZ_CHECK(piece.size > 0);
    }
    FUZZ_CHECK(result == FileResult::endOfFile);
    FUZZ_CHECK(line.empty());
    return lines;
}
