// A run of whole lines shared among threads (converter/shared_run.h) against the same lines on
// one thread: the same bytes for what it took, and never more than the block's room, for every
// number of parts from 1 to 8, on the engine's real helpers (the builds with assertions also check
// each shared run so, CheckAgainstOneThread). The rows cut the run where slices do
// not fit the room, where a line too short for the layout stops a part, and where lines quote.
#include "../converter/layout.h"
#include "../converter/shared_run.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
FieldLayout LayoutOf(const std::vector<Int>& widths)
{
    fieldCount = static_cast<Int>(widths.size());
    for (std::size_t i = 0; i < widths.size(); ++i)
        fieldWidths[i] = widths[i];
    FieldLayout layout{};
    BuildLayout(layout);
    return layout;
}

// Lines of the layout's reach and longer, some with quotes and spaces, one in `shortEvery` (0:
// none) too short for it.
std::string Lines(std::size_t count, std::size_t reach, std::size_t shortEvery)
{
    std::string text;
    unsigned seed = 12345;
    for (std::size_t line = 0; line < count; ++line)
    {
        seed = seed * 1103515245u + 12345u;
        std::size_t length = reach + (seed >> 16) % 40;
        if (shortEvery != 0 && line % shortEvery == shortEvery - 1)
            length = reach / 2;
        for (std::size_t at = 0; at < length; ++at)
        {
            const unsigned pick = (seed >> ((at * 3) % 24)) % 23;
            text += pick == 0 ? '"' : pick < 5 ? ' ' : static_cast<char>('a' + pick);
        }
        text += line % 3 == 0 ? "\r\n" : "\n";
    }
    return text;
}

struct Room
{
    std::vector<char> bytes;
    char* space;
    char* end;
    explicit Room(std::size_t size) : bytes(1 + size + lineSpaceSlack, '\0'), space(bytes.data() + 1), end(space + size) {}
};

// The lines with pieceSlack readable bytes after them, as the read block lends them.
std::vector<char> Lent(const std::string& text)
{
    std::vector<char> lent(text.begin(), text.end());
    lent.resize(text.size() + pieceSlack, '\0');
    return lent;
}

// What the lines give on one thread with the room given: the records' bytes and the bytes taken.
std::string OneThread(const FieldLayout& layout, const std::string& text, std::size_t room, std::size_t& consumed)
{
    Room block(room);
    const std::vector<char> lent = Lent(text);
    const LinesDone done = layout.writeLines(lent.data(), text.size(), block.space, block.end, layout);
    consumed = done.consumed;
    return std::string(block.space, done.write);
}

struct Row
{
    const char* name;
    std::vector<Int> widths;
    std::size_t lines;
    std::size_t shortEvery;
    std::size_t room;
    bool aimAtAll; // aim at every pending line (later slices cannot fit), not at SharedRunAim's
};

class SharedRunTest : public testing::TestWithParam<Row>
{
};

TEST_P(SharedRunTest, SameBytesAndBoundAsOneThreadForEveryPartCount)
{
    const Row& row = GetParam();
    const FieldLayout layout = LayoutOf(row.widths);
    ASSERT_NE(layout.writeLines, nullptr);
    const std::string text = Lines(row.lines, layout.reach, row.shortEvery);
    const std::vector<char> lent = Lent(text);
    // The helpers of the rows' runs, ended with the row (no file paces them).
    platform::CHelpers helpers;
    for (unsigned parts = 1; parts <= mostRunParts; ++parts)
    {
        SharedRuns shares;
        constexpr std::size_t before = 64;
        const std::size_t scratch = PlanSharedRuns(shares, parts, layout, before);
        std::vector<char> allocation(before + scratch + 64);
        PlaceSharedRuns(shares, allocation.data(), before);
        ASSERT_EQ(shares.parts, parts);
        const std::size_t aim = row.aimAtAll || parts == 1 ? text.size() : SharedRunAim(text.size(), row.room, shares);
        ASSERT_GT(aim, 0u) << parts << " parts";
        Room block(row.room);
        const LinesDone done = WriteSharedRun(lent.data(), text.size(), aim, block.space, block.end, layout, shares, helpers);
        ASSERT_LE(done.write, block.end) << parts << " parts";
        ASSERT_LE(done.consumed, text.size());
        // The lines it took give the same records on one thread, with room to spare.
        std::size_t alone = 0;
        const std::string expected = OneThread(layout, text.substr(0, done.consumed), 2 * row.room + 1024, alone);
        EXPECT_EQ(alone, done.consumed) << parts << " parts";
        EXPECT_EQ(std::string(block.space, done.write), expected) << parts << " parts";
        // In one part it is the run on one thread, with the same room.
        if (parts == 1)
        {
            std::size_t oneConsumed = 0;
            OneThread(layout, text, row.room, oneConsumed);
            EXPECT_EQ(done.consumed, oneConsumed);
        }
    }
}

const std::size_t blockRoom = writeBlockSize;

INSTANTIATE_TEST_SUITE_P(
    Rows, SharedRunTest,
    testing::Values(Row{"ShortFields", {3, 5, 8, 2}, 6000, 0, blockRoom, false},
                    Row{"LongField", {3, 40, 6}, 4000, 0, blockRoom, false},
                    Row{"SlicesDoNotFitTheRoom", {3, 5, 8, 2}, 20000, 0, blockRoom, true},
                    Row{"SmallRoom", {3, 5, 8, 2}, 20000, 0, 20000, true},
                    Row{"ShortLineStopsAPart", {3, 5, 8, 2}, 20000, 997, blockRoom, true},
                    Row{"DatesAndQuotes", {8, 8, 1, 20}, 8000, 0, blockRoom, false}),
    [](const testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });
} // namespace
