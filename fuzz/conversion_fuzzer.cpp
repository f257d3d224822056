// A whole conversion in memory with an arbitrary layout, source and skip count. Every record must
// parse back into exactly fieldCount fields, each the trimmed, clipped slice of its line (with the
// empty-date rule); no record may pass the record limit, and the run stops exactly at the first
// record that would. Each input is converted twice, with whole reads and with short reads, which
// must give the same status and the same bytes. Input: layout length (2 bytes), skip count
// (1 byte, signed), the short reads' pattern (1 byte), the layout, the source (with runs written
// short, see below).
#include "harness.h"

#include <utility>

namespace
{
// The source from its short form: 0xFE followed by two bytes n and c stands for n * 64 copies of
// c, so that short inputs reach records at the limit and lines past the read block; 0xFD followed
// by a byte n stands for n * 16 more copies of the line before it (its newline included), so that
// they reach outputs past the 128 KiB write-out block; the copies stop at repeatLimit bytes of
// source, so that each input stays quick to convert twice.
constexpr std::size_t repeatLimit = 192 * 1024;
std::string Source(const std::uint8_t* data, std::size_t size)
{
    std::string source;
    for (std::size_t i = 0; i < size; ++i)
    {
        if (data[i] == 0xFE && i + 2 < size)
        {
            source.append(static_cast<std::size_t>(data[i + 1]) * 64, static_cast<char>(data[i + 2]));
            i += 2;
        }
        else if (data[i] == 0xFD && i + 1 < size && !source.empty() && source.back() == '\n')
        {
            const std::size_t start = source.find_last_of('\n', source.size() - 2);
            const std::string line = source.substr(start == std::string::npos ? 0 : start + 1);
            for (std::size_t copies = static_cast<std::size_t>(data[++i]) * 16; copies > 0 && source.size() < repeatLimit; --copies)
                source += line;
        }
        else
            source += static_cast<char>(data[i]);
    }
    return source;
}

// Converts source by layout with the read sizes of seed: the status and the destination's bytes.
std::pair<Int, std::string> Convert(const std::string& layout, const std::string& source, Int skipCount, std::uint8_t seed)
{
    memoryfiles::Reset();
    memoryfiles::Put("source", source);
    memoryfiles::Put("layout", layout);
    memoryfiles::SetReadSizes(ReadSizes(seed));
    CStdioFile sourceFile, layoutFile, destination;
    FUZZ_CHECK(sourceFile.Open("source", CStdioFile::typeText) == FileResult::done);
    FUZZ_CHECK(layoutFile.Open("layout", CStdioFile::typeText) == FileResult::done);
    FUZZ_CHECK(destination.Open("destination", CStdioFile::typeText | CStdioFile::modeCreate, {&sourceFile, &layoutFile}) ==
               FileResult::done);
    static FieldLayout fieldLayout;
    FUZZ_CHECK(ReadFieldLayout(layoutFile, fieldLayout) == 1);
    const Int status = ConvertFile(sourceFile, destination, skipCount, fieldLayout);
    FUZZ_CHECK(!sourceFile.IsOpen() && !destination.IsOpen());
    return {status, memoryfiles::Get("destination")};
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    const std::size_t layoutLength = std::min<std::size_t>(size - 4, static_cast<std::size_t>(data[0] | data[1] << 8));
    const Int skipCount = static_cast<std::int8_t>(data[2]);
    const std::string layout(reinterpret_cast<const char*>(data) + 4, layoutLength);
    const std::string source = Source(data + 4 + layoutLength, size - 4 - layoutLength);
    const auto [status, written] = Convert(layout, source, skipCount, 0);
    FUZZ_CHECK(Convert(layout, source, skipCount, data[3] == 0 ? 1 : data[3]) == std::make_pair(status, written));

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
    const auto records = model::ParseRecords(written);
    FUZZ_CHECK(records.has_value());
    FUZZ_CHECK(*records == expected);
    return 0;
}
