// The two console newlines: on the terminal device for the console program, on standard output
// for the DOS build, and never mixed into the redirected message.
#include "program.h"

#include "../converter/statuses.h"

#include <gtest/gtest.h>

namespace
{
struct TerminalCase
{
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string output;
    std::string error;
    bool background = false; // started as `program &` with stty tostop: it may not write to the terminal
};

void RunTerminalCase(const TerminalCase& row)
{
    if (CurrentVariant() == Variant::dosbox)
        GTEST_SKIP() << "DOSBox gives the program no pseudo-terminal";
    const std::string dir = MakeTemporaryFolder();
    WriteFile(dir + "/source.txt", "ab\n");
    WriteFile(dir + "/layout.txt", "2\n");
    const Outcome outcome = RunProgram(row.args, dir, {.withTerminal = true, .background = row.background});
    EXPECT_EQ(outcome.status, row.status);
    if (CurrentVariant() == Variant::win32)
    {
        // Under Wine a program started with redirected streams gets no console that reaches the
        // terminal: CONOUT$ writes are dropped, and nothing may leak into the streams.
        EXPECT_TRUE(SameBytes(outcome.terminal, ""));
        EXPECT_TRUE(SameBytes(outcome.output, row.output));
    }
    else if (CurrentVariant() == Variant::dos)
    {
        EXPECT_TRUE(SameBytes(outcome.terminal, ""));
        EXPECT_TRUE(SameBytes(outcome.output, "\n" + row.output + "\n"));
    }
    else
    {
        // The terminal shows each newline as CR LF; a background run's newlines are dropped.
        EXPECT_TRUE(SameBytes(outcome.terminal, row.background ? "" : "\r\n\r\n"));
        EXPECT_TRUE(SameBytes(outcome.output, row.output));
    }
    EXPECT_TRUE(SameBytes(outcome.error, row.error));
}

} // namespace

void RegisterTerminalTests()
{
    const TerminalCase rows[] = {
        {"Success", {"source.txt", "layout.txt", "dest.csv", "0"}, 0, StatusMessage(statusSuccess), ""},
        {"MissingSource", {"none.txt", "layout.txt", "dest.csv", "0"}, 2, "", StatusMessage(statusSourceOpen)},
        {"BackgroundRunFinishes", {"source.txt", "layout.txt", "dest.csv", "0"}, 0, StatusMessage(statusSuccess), "", true},
    };
    for (const TerminalCase& row : rows)
        testing::RegisterTest("Terminal", row.name, nullptr, nullptr, __FILE__, __LINE__,
                              [row]() -> testing::Test* { return new TableTest([row] { RunTerminalCase(row); }); });
}
