// A whole conversion in memory with an arbitrary layout, source and skip count. Every record must
// parse back into exactly fieldCount fields, each the trimmed, clipped slice of its line (with the
// empty-date rule); no record may pass the record limit, and the run stops exactly at the first
// record that would. Input: layout length (2 bytes), skip count (1 byte, signed), read sizes
// (1 byte), the layout, the source (with runs written short, see below).
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    const std::size_t layoutLength = std::min<std::size_t>(size - 4, static_cast<std::size_t>(data[0] | data[1] << 8));
    const Int skipCount = static_cast<std::int8_t>(data[2]);
    const std::string layout(reinterpret_cast<const char*>(data) + 4, layoutLength);
    // In the source, 0xFE followed by two bytes n and c stands for n * 64 copies of c, so that
    // short inputs reach records at the limit and lines past the read block.
    std::string source;
    for (std::size_t i = 4 + layoutLength; i < size; ++i)
    {
        if (data[i] == 0xFE && i + 2 < size)
        {
            source.append(static_cast<std::size_t>(data[i + 1]) * 64, static_cast<char>(data[i + 2]));
            i += 2;
        }
        else
            source += static_cast<char>(data[i]);
    }

    memoryfiles::Reset();
    memoryfiles::Put("source", source);
    memoryfiles::Put("layout", layout);
    memoryfiles::SetReadSizes(ReadSizes(data[3]));
    CStdioFile sourceFile, layoutFile, destination;
    FUZZ_CHECK(sourceFile.Open("source", CStdioFile::typeText) == FileResult::done);
    FUZZ_CHECK(layoutFile.Open("layout", CStdioFile::typeText) == FileResult::done);
    FUZZ_CHECK(destination.Open("destination", CStdioFile::typeText | CStdioFile::modeCreate, {&sourceFile, &layoutFile}) ==
               FileResult::done);
    static FieldLayout fieldLayout;
    FUZZ_CHECK(ReadFieldLayout(layoutFile, fieldLayout) == 1);
    const Int status = ConvertFile(sourceFile, destination, skipCount, fieldLayout);

    // What the model says must reach the destination.
    const std::vector<Int> widths = model::Widths(layout);
    const std::vector<std::string> lines = model::Lines(source);
    std::vector<std::vector<std::string>> expected;
    Int expectedStatus = statusSuccess;
    for (std::size_t i = skipCount > 0 ? static_cast<std::size_t>(skipCount) : 0; i < lines.size(); ++i)
    {
        if (lines[i].empty())
            continue;
        std::vector<std::string> fields = model::Fields(lines[i], widths);
        if (model::RecordLength(fields) > recordTextLimit)
        {
            expectedStatus = statusOverflow;
            break;
        }
        expected.push_back(std::move(fields));
    }
    FUZZ_CHECK(status == expectedStatus);
    FUZZ_CHECK(!sourceFile.IsOpen() && !destination.IsOpen());
    const std::string written = memoryfiles::Get("destination");
    const auto records = model::ParseRecords(written);
    FUZZ_CHECK(records.has_value());
    FUZZ_CHECK(*records == expected);
    return 0;
}
