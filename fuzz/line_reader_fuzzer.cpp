// The text-mode line reader on arbitrary bytes: the lines must be those of the model, whether the
// bytes arrive in one read or in tiny pieces (which catches every CR / LF / Ctrl-Z fault at a
// block boundary). Input: one byte choosing the read sizes, then the file.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::vector<std::string> expected = model::Lines(bytes);
    for (const std::uint8_t seed : {std::uint8_t{0}, data[0]})
    {
        memoryfiles::Reset();
        memoryfiles::Put("in", bytes);
        memoryfiles::SetReadSizes(ReadSizes(seed));
        CStdioFile file;
        FUZZ_CHECK(file.Open("in", CStdioFile::typeText) == FileResult::done);
        FUZZ_CHECK(ReadAllLines(file) == expected);
        file.Close();
    }
    return 0;
}
