// The layout reader on arbitrary bytes: the widths must be those of the model, read whole or in
// tiny pieces. Input: one byte choosing the read sizes, then the layout file.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::vector<Int> expected = model::Widths(bytes);
    memoryfiles::Reset();
    memoryfiles::Put("layout", bytes);
    memoryfiles::SetReadSizes(ReadSizes(data[0]));
    CStdioFile layoutFile;
    FUZZ_CHECK(layoutFile.Open("layout", CStdioFile::typeText) == FileResult::done);
    static FieldLayout fieldLayout;
    FUZZ_CHECK(ReadFieldLayout(layoutFile, fieldLayout) == 1);
    FUZZ_CHECK(!layoutFile.IsOpen());
    FUZZ_CHECK(std::vector<Int>(fieldWidths, fieldWidths + fieldCount) == expected);
    return 0;
}
