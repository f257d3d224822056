// The end-to-end table: each row runs the built program on small files and checks the
// destination's bytes, the exit status and both standard streams. The same rows run against every
// build; a row states the DOS build's outcome only where it differs. The MS-DOS program (run in
// DOSBox) skips only the rows that need what DOS cannot see, and meets a full disk on drive A:
// where the others write to /dev/full.
#include "program.h"

#include "../converter/statuses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
// A status's message as the program writes it: from its own table, each newline as CR LF (the
// standard streams are in text mode).
std::string MessageOf(int status)
{
    std::string message;
    for (const char* at = StatusMessage(static_cast<Int>(status)); *at != '\0'; ++at)
        message += *at == '\n' ? std::string("\r\n") : std::string(1, *at);
    return message;
}

// One CSV record as the destination holds it.
std::string Record(const std::vector<std::string>& fields)
{
    std::string record;
    for (std::size_t i = 0; i < fields.size(); ++i)
        record += (i > 0 ? ",\"" : "\"") + fields[i] + "\"";
    return record + "\r\n";
}

std::string Repeat(const std::string& text, std::size_t count)
{
    std::string result;
    for (std::size_t i = 0; i < count; ++i)
        result += text;
    return result;
}

struct Expected
{
    int status = 0;
    std::optional<std::string> destination = std::nullopt; // nullopt: no destination file may exist
    std::string message = "";               // empty: the status's own message
    bool abnormal = false;                  // ended by an exception no handler took
};

const std::string openDestinationMessage = destinationOpenMessage;

// Unix cases that a Windows process cannot meet.
constexpr const char* closedDescriptors =
    "descriptors 0 to 2 closed: a Windows process has no such numbers for its own files to take "
    "(and Wine's loader started so loses its server connection)";
constexpr const char* ownStandardOutput =
    "a Windows program has no name for its own standard output (under Wine, /dev/stdout is the "
    "Wine server's)";

// Stands for the row's skip among its arguments.
const std::string skipArgument = "<skip>";

struct Case
{
    std::string name;
    std::optional<std::string> layout = std::nullopt; // nullopt: no layout file
    std::optional<std::string> source = std::nullopt; // nullopt: no source file
    std::string skip = "0";
    Expected expected;
    std::optional<Expected> dos = std::nullopt; // the DOS build's outcome where it differs
    // The program's arguments; skipArgument stands for skip.
    std::vector<std::string> args = {"source.txt", "layout.txt", "dest.csv", skipArgument};
    std::optional<std::string> existingDestination = std::nullopt;
    std::function<void(const std::string&)> prepare = {};
    std::string faults = "";                // TARVELON_FAULTS for the fault-injection builds
    std::function<void(const std::string&)> check = {}; // further checks of the folder afterwards
    RunOptions run = {}; // how the program is started (its streams); the faults are added
    const char* notOnWindows = nullptr; // why the row does not apply to the Windows program, if so
    std::string notOnDos = "";              // what DOS cannot see, when the MS-DOS program skips the row
};

// The full disk of the MS-DOS program in DOSBox (tests/dosbox-run).
const std::string dosFullDisk = "A:\\FULL.CSV";

void Link(const std::string& dir, const char* target, const char* name, bool symbolic)
{
    const std::string from = dir + "/" + target, to = dir + "/" + name;
    ASSERT_EQ(symbolic ? symlink(target, to.c_str()) : link(from.c_str(), to.c_str()), 0);
}

// A pipe's writer ends by itself after this long, as the program run is killed after its own
// deadline: a program that never opens the pipe (it crashed first) would leave it waiting in its
// open, and the row waiting for it, for ever.
constexpr unsigned pipeWriterSeconds = 150;

// Makes a named pipe at path and a process that writes bytes into it once the program opens it.
void FeedPipe(const std::string& path, const std::string& bytes)
{
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0)
    {
        alarm(pipeWriterSeconds);
        const int pipe = open(path.c_str(), O_WRONLY);
        if (pipe >= 0 && write(pipe, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()))
            _exit(0);
        _exit(1);
    }
}

// Makes a named pipe at path and a process that writes head into it once the program opens it,
// then fill bytes until the program stops reading (or limit bytes in all). The process ends with
// status 0 when the program closed the pipe before the limit; check it with ReaderLeftEarly.
pid_t FeedPipeUntilClosed(const std::string& path, const std::string& head, char fill, std::size_t limit)
{
    if (mkfifo(path.c_str(), 0644) != 0)
        return -1;
    const pid_t writer = fork();
    if (writer == 0)
    {
        signal(SIGPIPE, SIG_IGN);
        alarm(pipeWriterSeconds);
        const int pipe = open(path.c_str(), O_WRONLY);
        if (pipe < 0 || write(pipe, head.data(), head.size()) != static_cast<ssize_t>(head.size()))
            _exit(2);
        const std::string block(65536, fill);
        for (std::size_t written = 0; written < limit; written += block.size())
            if (write(pipe, block.data(), block.size()) < 0)
                _exit(errno == EPIPE ? 0 : 2);
        _exit(1);
    }
    return writer;
}

// Whether the writer of FeedPipeUntilClosed saw the program stop reading before its limit. The
// program has ended: a writer still going after a few seconds more never met a reader that left
// (or one at all), and is ended.
bool ReaderLeftEarly(pid_t writer)
{
    if (writer <= 0)
        return false;
    int status = 0;
    for (int waited = 0; waited < 100; ++waited)
    {
        if (waitpid(writer, &status, WNOHANG) == writer)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        usleep(100 * 1000);
    }
    kill(writer, SIGKILL);
    waitpid(writer, &status, 0);
    return false;
}

// The writer of the current row's pipe, when it has one.
pid_t pipeWriter = -1;

const std::string example = "  AB    /  /  12 3\n";
const std::string exampleRecord = Record({"AB", "", "12 3"});
const std::string layout684 = "6\n8\n4\n";
const std::string twoLines = "ab\ncd\n";
const std::string oneWidth2 = "2\n";

// The edition's output buffer: the program's outcomes are those of a file that writes it out each
// time it fills, and the rest at the close (whatever the size of the blocks that reach the disk).
std::size_t BufferSize() { return DosEdition() ? 512 : 4096; }

// What a run that would write `output` and end with `status` gives on a disk that takes `room`
// bytes: the write-out of a full buffer that does not fit stops the run with 11; the rest, written
// out at the close, fails with 7 when the run closes its files (`closes`), and is lost unseen when
// the run ends otherwise. The disk keeps what fits.
Expected OnFullDisk(const std::string& output, std::size_t room, Expected expected, bool closes = true)
{
    const std::size_t whole = output.size() - output.size() % BufferSize();
    if (room < whole)
        expected = {11};
    else if (room < output.size() && closes)
        expected = {7};
    expected.destination = output.substr(0, std::min(room, output.size()));
    if (expected.abnormal)
        expected.destination = output.substr(0, std::min(room, whole));
    return expected;
}

// Disk sizes around the edges of the buffers (512 and 4,096 bytes), of the 128 KiB blocks output
// leaves in, and of the end of an output of `size` bytes.
std::vector<std::size_t> RoomsAround(std::size_t size, bool small)
{
    const std::size_t whole = size - size % BufferSize();
    std::vector<std::size_t> rooms;
    if (small)
        rooms = {0, 1, 511, 512, 513, 4095, 4096, 4097, 8192};
    for (const std::size_t room : {std::size_t{131071}, std::size_t{131072}, std::size_t{131073}, std::size_t{262144},
                                   whole - 1, whole, whole + 1, size - 1, size, size + 1})
        if (room <= size + 1)
            rooms.push_back(room);
    return rooms;
}

// A source of many lines of every kind a conversion meets, mixed in a fixed pseudo-random order,
// and the records a plain model of the rules gives for it: lines holding every field (quotes,
// commas, empty dates, LF or CR LF ends), lines too short for the layout (empty ones among them,
// which give no record), lines past 512 bytes, lone CRs, and a last line without a newline. The
// runs of whole lines that the threads share out meet each kind at every place in a slice.
struct MixedSource
{
    std::string source;
    std::string expected;
};

MixedSource MixedLines(const std::vector<std::size_t>& widths, std::size_t lines)
{
    std::size_t reach = 0;
    for (const std::size_t width : widths)
        reach += width;
    unsigned long long state = 12345;
    const auto next = [&state](std::size_t below) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::size_t>((state >> 33) % below);
    };
    const std::string letters = "ab c\"/,xyz  ";
    const auto text = [&](std::size_t size) {
        std::string result;
        for (std::size_t i = 0; i < size; ++i)
            result += letters[next(letters.size())];
        return result;
    };
    MixedSource mixed;
    for (std::size_t line = 0; line < lines; ++line)
    {
        // Lines too short are rare: each one stops the slice it falls in, and the slices after it
        // wait for the next run.
        const std::size_t kind = next(10000);
        std::string body;
        if (kind < 6)
            body = text(next(reach)); // too short (perhaps empty)
        else if (kind < 150)
            body = text(513 + next(200));
        else if (kind < 550)
        {
            for (const std::size_t width : widths)
                body += width >= 6 ? std::string(width - 5, ' ') + "/  / " : text(width);
        }
        else if (kind < 650)
            body = text(reach / 2) + "\r" + text(reach);
        else
            body = text(reach + next(12));
        const bool crLf = next(2) == 0;
        const bool last = line + 1 == lines;
        mixed.source += body + (last ? "" : crLf ? "\r\n" : "\n");
        if (body.empty())
            continue;
        std::vector<std::string> fields;
        std::size_t at = 0;
        for (const std::size_t width : widths)
        {
            const std::size_t from = std::min(at, body.size()), to = std::min(at + width, body.size());
            std::string field = body.substr(from, to - from);
            field.erase(0, std::min(field.find_first_not_of(' '), field.size()));
            field.erase(field.find_last_not_of(' ') + 1);
            if (field == "/  /")
                field.clear();
            std::string doubled;
            for (const char c : field)
                doubled += c == '"' ? std::string("\"\"") : std::string(1, c);
            fields.push_back(doubled);
            at += width;
        }
        mixed.expected += Record(fields);
    }
    return mixed;
}

// The command line: how many arguments, and the skip count as the run time reads it.
std::vector<Case> ArgumentCases()
{
    return {
        {.name = "NoArguments", .expected = {1, std::nullopt}, .args = {}},
        {.name = "ThreeArguments", .layout = oneWidth2, .source = twoLines, .expected = {1, std::nullopt},
         .args = {"source.txt", "layout.txt", "dest.csv"}},
        {.name = "FiveArgumentsExtraIgnored", .layout = oneWidth2, .source = twoLines,
         .expected = {0, Record({"cd"})}, .args = {"source.txt", "layout.txt", "dest.csv", "1x", "more"}},
        {.name = "WorkedExample", .layout = layout684, .source = "heading\n" + example + "  CD\n", .skip = "1",
         .expected = {0, exampleRecord + Record({"CD", "", ""})}},
        {.name = "SkipLetters", .layout = oneWidth2, .source = twoLines, .skip = "abc",
         .expected = {0, Record({"ab"}) + Record({"cd"})}},
        {.name = "SkipDigitsThenLetters", .layout = oneWidth2, .source = "a\nb\nc\nd\n", .skip = "3x",
         .expected = {0, Record({"d"})}},
        {.name = "SkipNegative", .layout = oneWidth2, .source = twoLines, .skip = "-2",
         .expected = {0, Record({"ab"}) + Record({"cd"})}},
        {.name = "SkipEmptyArgument", .layout = oneWidth2, .source = twoLines, .skip = "",
         .expected = {0, Record({"ab"}) + Record({"cd"})}},
        {.name = "SkipLeadingBlanksAndSign", .layout = oneWidth2, .source = twoLines, .skip = " \t+1",
         .expected = {0, Record({"cd"})}},
        {.name = "SkipWrapsAt32Bits", .layout = oneWidth2, .source = twoLines, .skip = "4294967297",
         .expected = {0, Record({"cd"})}},
        {.name = "SkipFormFeedFirst", .layout = oneWidth2, .source = twoLines, .skip = "\f1",
         .expected = {0, Record({"cd"})}, .dos = Expected{0, Record({"ab"}) + Record({"cd"})}},
        {.name = "Skip40000", .layout = oneWidth2, .source = twoLines, .skip = "40000", .expected = {0, ""},
         .dos = Expected{0, Record({"ab"}) + Record({"cd"})}},
        {.name = "Skip65537", .layout = oneWidth2, .source = twoLines, .skip = "65537", .expected = {0, ""},
         .dos = Expected{0, Record({"cd"})}},
    };
}

// Opening the three files: names, what a path may be, and a destination replaced only once it may
// be.
std::vector<Case> OpenCases()
{
    return {
        {.name = "NonAsciiFileNames", .layout = oneWidth2, .expected = {0, std::nullopt},
         .args = {"donn\u00e9es \u00e9t\u00e9.txt", "layout.txt", "r\u00e9sultat.csv", "0"},
         .prepare = [](const std::string& dir) {
             WriteFile(dir + "/donn\u00e9es \u00e9t\u00e9.txt", twoLines);
             WriteFile(dir + "/r\u00e9sultat.csv", "old");
         },
         .check = [](const std::string& dir) {
             EXPECT_EQ(ReadFile(dir + "/r\u00e9sultat.csv"), Record({"ab"}) + Record({"cd"}));
         },
         .notOnDos = "names that are not 8.3 or not ASCII"},
        {.name = "WildcardIsNotExpanded", .layout = oneWidth2, .source = twoLines, .expected = {2, std::nullopt},
         .args = {"*.txt", "layout.txt", "dest.csv", "0"}},
        {.name = "MissingSource", .layout = oneWidth2, .expected = {2, std::nullopt}},
        {.name = "MissingLayout", .source = twoLines, .expected = {3, std::nullopt}},
        {.name = "SourceIsFolder", .layout = oneWidth2, .expected = {2, std::nullopt},
         .args = {"folder", "layout.txt", "dest.csv", "0"},
         .prepare = [](const std::string& dir) { ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0755), 0); }},
        {.name = "SourceIsPipe", .layout = oneWidth2, .expected = {0, Record({"ab"}) + Record({"cd"})},
         .args = {"pipe", "layout.txt", "dest.csv", "0"},
         .prepare = [](const std::string& dir) { FeedPipe(dir + "/pipe", "ab\r\ncd\r\n"); }, .notOnDos = "named pipes"},
        {.name = "LayoutIsFolder", .source = twoLines, .expected = {3, std::nullopt},
         .args = {"source.txt", "folder", "dest.csv", "0"},
         .prepare = [](const std::string& dir) { ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0755), 0); }},
        {.name = "DestinationInMissingFolder", .layout = oneWidth2, .source = twoLines,
         .expected = {4, std::nullopt, openDestinationMessage}, .args = {"source.txt", "layout.txt", "missing/dest.csv", "0"}},
        {.name = "DestinationIsFolder", .layout = oneWidth2, .source = twoLines,
         .expected = {4, std::nullopt, openDestinationMessage}, .args = {"source.txt", "layout.txt", ".", "0"}},
        {.name = "ExistingDestinationReplaced", .layout = oneWidth2, .source = twoLines,
         .expected = {0, Record({"ab"}) + Record({"cd"})}, .existingDestination = Repeat("old data\n", 1000)},
        // Past the MiB at which the writing thread starts a replaced file's write-out to the disk.
        {.name = "LargeExistingDestinationReplaced", .layout = oneWidth2, .source = Repeat("ab\r\n", 200000),
         .expected = {0, Repeat(Record({"ab"}), 200000)}, .existingDestination = Repeat("old data\n", 400000)},
        {.name = "FailedOpenLeavesDestination", .source = twoLines, .expected = {3, "keep me"},
         .existingDestination = "keep me"},
    };
}

// A destination that is a file the run reads, or one its own messages go to, is refused and left
// as it is.
std::vector<Case> SameFileCases()
{
    return {
        // Same file as destination: nothing is created, emptied or written.
        {.name = "DestinationIsSource", .layout = oneWidth2, .source = twoLines,
         .expected = {4, std::nullopt, openDestinationMessage}, .args = {"source.txt", "layout.txt", "source.txt", "0"}},
        {.name = "DestinationIsLayout", .layout = oneWidth2, .source = twoLines,
         .expected = {4, std::nullopt, openDestinationMessage}, .args = {"source.txt", "layout.txt", "layout.txt", "0"}},
        {.name = "DestinationIsSourceOtherSpelling", .layout = oneWidth2, .source = twoLines,
         .expected = {4, std::nullopt, openDestinationMessage}, .args = {"source.txt", "layout.txt", "./source.txt", "0"}},
        {.name = "DestinationIsSymbolicLinkToSource", .layout = oneWidth2, .source = twoLines,
         .expected = {4, twoLines, openDestinationMessage},
         .prepare = [](const std::string& dir) { Link(dir, "source.txt", "dest.csv", true); }, .notOnDos = "symbolic links"},
        {.name = "DestinationIsHardLinkToLayout", .layout = oneWidth2, .source = twoLines,
         .expected = {4, oneWidth2, openDestinationMessage},
         .prepare = [](const std::string& dir) { Link(dir, "layout.txt", "dest.csv", false); }, .notOnDos = "hard links"},
        // Nor the file the program's own messages go to: they would land over the data. Nor does
        // any byte of the refusal's message, or of the DOS edition's console newlines, go to it
        // (it once was appended, or written over the file's start): the message is dropped.
        {.name = "DestinationIsStandardOutputFile", .layout = oneWidth2, .source = twoLines,
         .expected = {4, "keep me", openDestinationMessage}, .existingDestination = "keep me",
         .run = {.outputTo = "dest.csv"}, .notOnDos = "which file its standard output is (DOS names no file for it)"},
        {.name = "DestinationIsStandardErrorFile", .layout = oneWidth2, .source = twoLines,
         .expected = {4, "keep me", openDestinationMessage}, .existingDestination = "keep me",
         .run = {.errorTo = "dest.csv"}, .notOnDos = "which file its standard error is (DOS names no file for it)"},
        {.name = "DestinationIsStandardOutputFileInPlace", .layout = oneWidth2, .source = twoLines,
         .expected = {4, "keep me", openDestinationMessage}, .existingDestination = "keep me",
         .run = {.outputTo = "dest.csv", .streamsInPlace = true},
         .notOnDos = "which file its standard output is (DOS names no file for it)"},
        {.name = "DestinationIsStandardErrorFileInPlace", .layout = oneWidth2, .source = twoLines,
         .expected = {4, "keep me", openDestinationMessage}, .existingDestination = "keep me",
         .run = {.errorTo = "dest.csv", .streamsInPlace = true},
         .notOnDos = "which file its standard error is (DOS names no file for it)"},
        // The destination refused as the source: the message goes neither to it nor after it.
        {.name = "DestinationIsSourceAndStandardErrorFile", .layout = oneWidth2, .source = twoLines,
         .expected = {4, std::nullopt, openDestinationMessage}, .args = {"source.txt", "layout.txt", "source.txt", "0"},
         .run = {.errorTo = "source.txt"}, .notOnDos = "which file its standard error is (DOS names no file for it)"},
        {.name = "DestinationIsNullDeviceLikeStandardOutput", .layout = oneWidth2, .source = twoLines,
         .expected = {0, std::nullopt}, .args = {"source.txt", "layout.txt", "/dev/null", "0"},
         .run = {.outputTo = "/dev/null"}, .notOnDos = "/dev/ paths"},
        // Standard streams that are not the caller's files.
        {.name = "StandardOutputClosedPipeCompleteRun", .layout = oneWidth2, .source = twoLines,
         .expected = {0, Record({"ab"}) + Record({"cd"})}, .run = {.outputClosedPipe = true},
         .notOnDos = "pipes as standard streams"},
        // /proc/self/mem fails its first read (nothing is mapped at address 0): the message
        // comes while the destination is open.
        {.name = "SourceReadErrorWithStandardStreamsClosed", .layout = oneWidth2, .expected = {7, ""},
         .args = {"/proc/self/mem", "layout.txt", "dest.csv", "0"}, .run = {.standardClosed = true},
         .notOnWindows = closedDescriptors, .notOnDos = "/proc/ paths"},
    };
}

// The field layout file: widths, comments, number forms, line ends and the 255 widths.
std::vector<Case> LayoutCases()
{
    return {
        {.name = "EmptyLayout", .layout = "", .source = "ab\n\nc\n", .expected = {0, "\r\n\r\n"}},
        {.name = "CommentsOnlyLayout", .layout = ";one\n;two\n", .source = twoLines, .expected = {0, "\r\n\r\n"}},
        {.name = "LayoutNumberForms", .layout = "2\n  2\n+2\n2abc\n2 ; name\n", .source = "aabbccddee\n",
         .expected = {0, Record({"aa", "bb", "cc", "dd", "ee"})}},
        {.name = "LayoutLettersGiveZero", .layout = "name\n3\n", .source = "abc\n", .expected = {0, Record({"", "abc"})}},
        {.name = "LayoutSpaceThenSemicolonIsNotComment", .layout = " ;x\n3\n", .source = "abc\n",
         .expected = {0, Record({"", "abc"})}},
        {.name = "LayoutCrLf", .layout = "1\r\n;c\r\n2\r\n", .source = "abc\r\n", .expected = {0, Record({"a", "bc"})}},
        {.name = "LayoutLastLineWithoutNewline", .layout = "1\n7", .source = "abcdefghij\n",
         .expected = {0, Record({"a", "bcdefgh"})}},
        {.name = "LayoutLastLineTwoDigitsNoNewline", .layout = "12", .source = "abcdefghijklmn\n",
         .expected = {0, Record({"abcdefghijkl"})}},
        {.name = "LayoutLongCommentIsOneComment", .layout = ";" + std::string(120, 'c') + "\n2\n", .source = "abc\n",
         .expected = {0, Record({"ab"})}},
        {.name = "LayoutLongWidthLineIsOneWidth", .layout = "2" + std::string(99, ' ') + "\n1\n", .source = "abc\n",
         .expected = {0, Record({"ab", "c"})}},
        {.name = "LayoutFormFeedThenDigit", .layout = "\f2\n", .source = "abc\n", .expected = {0, Record({"ab"})},
         .dos = Expected{0, Record({""})}},
        {.name = "LayoutWidthWrapsAt32Bits", .layout = "4294967298\n", .source = "abc\n", .expected = {0, Record({"ab"})}},
        {.name = "Layout40000", .layout = "40000\n1\n", .source = "abc\n", .expected = {0, Record({"abc", ""})},
         .dos = Expected{0, Record({"", ""})}},
        {.name = "Layout65536", .layout = "65536\n1\n", .source = "abc\n", .expected = {0, Record({"abc", ""})},
         .dos = Expected{0, Record({"", "a"})}},
        {.name = "LayoutCtrlZEndsFile", .layout = "1\n\x1A" "5\n", .source = "abc\n", .expected = {0, Record({"a"})}},
        {.name = "Layout300WidthsUses255", .layout = Repeat("1\n", 300), .source = std::string(300, 'x') + "\n",
         .expected = {0, Record(std::vector<std::string>(255, "x"))}},
        // Nothing is read after the 255th width, though the next line never ends.
        {.name = "LayoutReadStopsAt255thWidth", .source = std::string(255, 'x') + "\n",
         .expected = {0, Record(std::vector<std::string>(255, "x"))}, .args = {"source.txt", "pipe", "dest.csv", "0"},
         .prepare = [](const std::string& dir) { pipeWriter = FeedPipeUntilClosed(dir + "/pipe", Repeat("1\n", 255), '0', 64u << 20); },
         .check = [](const std::string&) { EXPECT_TRUE(ReaderLeftEarly(pipeWriter)) << "the layout was read past its 255th width"; },
         .notOnDos = "named pipes"},
    };
}

// Source lines as text mode reads them: empty and skipped lines, line ends, Ctrl-Z, NUL bytes,
// fields past a short line's end.
std::vector<Case> LineCases()
{
    return {
        {.name = "EmptySource", .layout = layout684, .source = "", .expected = {0, ""}},
        {.name = "AllLinesSkipped", .layout = layout684, .source = example + example, .skip = "2", .expected = {0, ""}},
        {.name = "SkipMoreThanLines", .layout = layout684, .source = example, .skip = "50", .expected = {0, ""}},
        {.name = "EmptyLinesGiveNoRecordButCountWhenSkipping", .layout = oneWidth2, .source = "\n\nab\n\ncd\n", .skip = "1",
         .expected = {0, Record({"ab"}) + Record({"cd"})}},
        {.name = "OneCharacterLines", .layout = oneWidth2, .source = "a\nb", .expected = {0, Record({"a"}) + Record({"b"})}},
        {.name = "NoWidthsOneCharacterLine", .layout = "", .source = "a", .expected = {0, "\r\n"}},
        {.name = "LastLineWithoutNewline", .layout = layout684, .source = example + "  EF", .expected = {0, exampleRecord + Record({"EF", "", ""})}},
        {.name = "CrLfSource", .layout = "2\n2\n", .source = "abcd\r\nefgh\r\n", .expected = {0, Record({"ab", "cd"}) + Record({"ef", "gh"})}},
        {.name = "LoneCarriageReturnKept", .layout = "2\n9\n", .source = "a\rb\r\r\nc\r", .expected = {0, Record({"a\r", "b\r"}) + Record({"c\r", ""})}},
        {.name = "CtrlZEndsSource", .layout = oneWidth2, .source = "ab\ncd\x1A" "ef\ngh\n", .expected = {0, Record({"ab"}) + Record({"cd"})}},
        {.name = "NulBytesAreData", .layout = "2\n2\n", .source = std::string("a\0b\0\n\0\n", 7),
         .expected = {0, Record({std::string("a\0", 2), std::string("b\0", 2)}) + Record({std::string("\0", 1), ""})}},
        {.name = "FieldsPastEndOfShortLine", .layout = "3\n3\n3\n", .source = "abcdefghi\nabcd\nab\n",
         .expected = {0, Record({"abc", "def", "ghi"}) + Record({"abc", "d", ""}) + Record({"ab", "", ""})}},
        {.name = "ShortLineAfterCrLfLineLeavesNothingBehind", .layout = "3\n3\n", .source = "abcdef\r\nxy\r\n",
         .expected = {0, Record({"abc", "def"}) + Record({"xy", ""})}},
    };
}

// The rules of a field: trimming, the empty date, quotes, zero and negative widths, on the
// line-by-line path and in runs of whole lines.
std::vector<Case> FieldCases()
{
    return {
        {.name = "SpacesOnlyField", .layout = "3\n3\n", .source = "   abc\n", .expected = {0, Record({"", "abc"})}},
        {.name = "EmptyDateForms", .layout = "6\n4\n3\n8\n",
         .source = std::string(" /  / ") + "/  /" + "/ /" + "00/00/00\n", .expected = {0, Record({"", "", "/ /", "00/00/00"})}},
        // The same forms and near misses in a run of whole lines, where no field's text is
        // branched on.
        {.name = "EmptyDateNearMissesInRun", .layout = "7\n5\n5\n4\n", .source = Repeat("   /  /x/  //  /x/ab/\n", 3),
         .expected = {0, Repeat(Record({"", "x/  /", "/  /x", "/ab/"}), 3)}},
        {.name = "FieldsUpTo16BytesInRun", .layout = "12\n9\n",
         .source = Repeat("  abc  def  x y z    \n", 2) + "            \"q\"      \n" + "             x y z   \n",
         .expected = {0, Repeat(Record({"abc  def", "x y z"}), 2) + Record({"", "\"\"q\"\""}) + Record({"", "x y z"})}},
        // Many fields of at most 16 bytes go four a turn in a run, after the first one or two (the
        // count less a multiple of four).
        {.name = "ManyNarrowFieldsInRun", .layout = Repeat("4\n2\n", 4) + "3\n",
         .source = Repeat("/  /ab x    a  b c/  /d e f\n", 3),
         .expected = {0, Repeat(Record({"", "ab", "x", "", "a  b", "c", "", "d", "e f"}), 3)}},
        {.name = "ManyFieldsUpTo16BytesInRun", .layout = Repeat("16\n1\n", 5),
         .source = Repeat(" a  b           1" + std::string(16, ' ') + "2abcdefghijklmnop3      x         4           /  / 5\n", 3),
         .expected = {0, Repeat(Record({"a  b", "1", "", "2", "abcdefghijklmnop", "3", "x", "4", "", "5"}), 3)}},
        {.name = "OnlySpacesTrimmed", .layout = "5\n", .source = "\ta b\t\n", .expected = {0, Record({"\ta b\t"})}},
        {.name = "CommaKept", .layout = "3\n3\n", .source = "a,bc,d\n", .expected = {0, Record({"a,b", "c,d"})}},
        {.name = "QuotedFieldsTrimmed", .layout = "6\n40\n", .source = " a\"b  " + std::string(30, ' ') + "\"x\" " + "\n",
         .expected = {0, Record({"a\"\"b", "\"\"x\"\""})}},
        {.name = "QuotesDoubled", .layout = "3\n3\n", .source = "a\"b\"\",\n", .expected = {0, Record({"a\"\"b", "\"\"\"\","})}},
        {.name = "ZeroAndNegativeWidths", .layout = "2\n0\n2\n-3\n3\n", .source = "abcdefg\n",
         .expected = {0, Record({"ab", "", "cd", "", "bcd"})}},
        {.name = "NegativeWidthBeforeLineStart", .layout = "-5\n7\n", .source = "abcdef\n", .expected = {0, Record({"", "ab"})}},
    };
}

// Runs of whole lines and the read block: lines of every kind among the runs, and lines, CRs,
// Ctrl-Z and the file's end at the edges of a block.
std::vector<Case> ReadBlockCases()
{
    const MixedSource shortMixed = MixedLines({3, 5, 8, 2}, 30000);
    const MixedSource longMixed = MixedLines({3, 40, 6}, 20000);
    return {
        // A run of whole lines of 2 bytes up to the end of a full read block: where its last
        // newline look starts depends on where the runs before it stopped, which the threads
        // decide, so it reaches the slack's last byte only now and then (the row that does on
        // every run is NewlineLookAtReadBlockEndReachesSlackEnd).
        {.name = "NewlineLookEndsAtReadBlockSlack", .layout = "1\n", .source = std::string(12, 'x') + "\n" + Repeat("a\n", 533216),
         .expected = {0, Record({"x"}) + Repeat(Record({"a"}), 533216)}},
        // Whole lines go out in runs; a line too short for the layout, lone CRs, CR LF and a
        // last line without a newline among them take the line-by-line path, and the runs go on
        // after them with the same bytes.
        {.name = "RunsOfWholeLinesAroundOtherLines", .layout = "3\n3\n",
         .source = Repeat("ab\"c  \r\n", 70) + "ab\n" + Repeat(" x  /  /\n", 100) + "a\rc\rd\n" +
                   Repeat(std::string("abc\0ef\r\n", 8), 3) + "  1 2 3",
         .expected = {0, Repeat(Record({"ab\"\"", "c"}), 70) + Record({"ab", ""}) + Repeat(Record({"x", "/"}), 100) +
                             Record({"a\rc", "\rd"}) + Repeat(Record({"abc", std::string("\0ef", 3)}), 3) + Record({"1", "2"})}},
        // Many lines of every kind, the runs of whole lines among them shared out among threads:
        // short fields (one loop), and a field longer than 32 bytes (another).
        {.name = "MixedLinesShortFields", .layout = "3\n5\n8\n2\n", .source = shortMixed.source,
         .expected = {0, shortMixed.expected}},
        {.name = "MixedLinesLongField", .layout = "3\n40\n6\n", .source = longMixed.source,
         .expected = {0, longMixed.expected}},
        // A line of a run longer than 512 bytes has the rest of it searched for a newline at
        // once, without the look for quotes: its fields still have their quotes doubled.
        {.name = "QuoteInLongLineOfRun", .layout = Repeat("32\n", 20) + "4\n",
         .source = Repeat(std::string(640, 'x') + "a\"b " + std::string(56, 'y') + "\n", 20),
         .expected = {0, Repeat("\"" + Repeat(std::string(32, 'x') + "\",\"", 20) + "a\"\"b\"\r\n", 20)}},
        {.name = "FieldBeyondReadBlock", .layout = "1100000\n1\n2\n",
         .source = std::string(1100000, ' ') + "XY\r\n" + std::string(1048575, ' ') + "\r\nab\r\n",
         .expected = {0, Record({"", "X", "Y"}) + Record({"", "", ""}) + Record({"ab", "", ""})},
         .dos = Expected{0, Repeat(Record({"", "", ""}), 3)}}, // 1100000 wraps to -14112
        {.name = "CrLfSplitByReadBlock", .layout = "1048574\n2\n", .source = std::string(1048574, ' ') + "z\r\nq\r\n",
         .expected = {0, Record({"", "z"}) + Record({"q", ""})},
         .dos = Expected{0, Repeat(Record({"", ""}), 2)}}, // 1048574 wraps to -2
        // A regular file's next block may be read while the one before is converted: a CR held at
        // a block's end, a Ctrl-Z blocks in, and a file ending just at a block's end read the same.
        {.name = "LoneCrAtReadBlockEndIsData", .layout = "1048575\n3\n", .source = std::string(1048575, ' ') + "\rx\n",
         .expected = {0, Record({"", "\rx"})}, .dos = Expected{0, Record({"", ""})}}, // 1048575 wraps to -1
        {.name = "CtrlZBlocksIntoSource", .layout = oneWidth2, .source = Repeat("ab\n", 500000) + "cd\x1A" + Repeat("ef\n", 100000),
         .expected = {0, Repeat(Record({"ab"}), 500000) + Record({"cd"})}},
        {.name = "SourceEndsAtReadBlockEnd", .layout = "3\n4\n", .source = Repeat("abcdefg\n", 262144),
         .expected = {0, Repeat(Record({"abc", "defg"}), 262144)}},
    };
}

// Lines longer than the read block, and the record limit: a record that would pass it ends the run
// with status 9.
std::vector<Case> LongLineCases()
{
    const std::string long10000 = Repeat("0123456789", 1000);
    return {
        {.name = "LongLineIsOneRecord", .layout = "3\n9995\n4\n", .source = long10000 + "\nxyz\n",
         .expected = {0, Record({"012", long10000.substr(3, 9995), "89"}) + Record({"xyz", "", ""})}},
        {.name = "LongLineCountsOnceWhenSkipping", .layout = oneWidth2, .source = long10000 + "\nab\ncd\n", .skip = "1",
         .expected = {0, Record({"ab"}) + Record({"cd"})}},
        // Lines longer than the read block are cut as they stream past, in memory bounded by the
        // record limit whatever the widths.
        {.name = "HugeWidthOverLongLineOfSpaces", .layout = "2147483647\n",
         .source = std::string(600000, ' ') + "Q" + std::string(600000, ' ') + "\nab\n",
         .expected = {0, Record({"Q"}) + Record({"ab"})}, .dos = Expected{0, Record({""}) + Record({""})}},
        {.name = "OverlappingFieldsOverLongLine", .layout = "300000\n-299990\n299995\n-5\n7\n",
         .source = std::string(299990, ' ') + "ab cd\"e   fg" + std::string(800000, ' ') + "\r\nxy\r\n",
         .expected = {0, Record({"ab cd\"\"e", "", "ab cd\"\"e   fg", "", "fg"}) + Record({"xy", "", "", "", ""})},
         .dos = Expected{0, Record({"", "", "", "", ""}) + Record({"", "xy", "", "", ""})}}, // the widths wrap at 16 bits
        {.name = "LongLineRecordCertainToOverflowStopsReading", .layout = "20000\n",
         .expected = {9, ""}, .args = {"pipe", "layout.txt", "dest.csv", "0"},
         .prepare = [](const std::string& dir) { pipeWriter = FeedPipeUntilClosed(dir + "/pipe", "", 'x', 64u << 20); },
         .check = [](const std::string&) { EXPECT_TRUE(ReaderLeftEarly(pipeWriter)) << "the source was read past a certain overflow"; },
         .notOnDos = "named pipes"},
        // Spaces one by one between the bytes kept: the most room a streamed line takes for
        // the record it gives (the DOS program streams every line past its 1 KiB read block).
        {.name = "LongLineOfSingleSpaces", .layout = "10700\n", .source = Repeat("x ", 5350) + "\n",
         .expected = {0, Record({Repeat("x ", 5350).substr(0, 10699)})}},
        // An empty date at the record limit in a line that streams past: the date may fill the
        // last bytes before it is known to be one, and nothing may be written past the buffer.
        {.name = "StreamedEmptyDateAtLimitExactlyFits", .layout = "10759\n4\n",
         .source = std::string(10759, 'x') + "/  /" + std::string(1100000, ' ') + "\n",
         .expected = {0, Record({std::string(10759, 'x'), ""})}},
        {.name = "StreamedTextAfterEmptyDateAtLimitOverflows", .layout = "10756\n1000000\n",
         .source = std::string(10756, 'a') + "/  /x" + std::string(200000, ' ') + "y" + std::string(900000, ' ') + "\n",
         .expected = {9, ""}},
        {.name = "RecordAtLimit", .layout = "10762\n", .source = std::string(10762, 'x') + "\n",
         .expected = {0, Record({std::string(10762, 'x')})}},
        {.name = "RecordOverLimitKeepsEarlierRecords", .layout = "10763\n", .source = "ab\n" + std::string(10763, 'x') + "\ncd\n",
         .expected = {9, Record({"ab"})}},
        {.name = "DoubledQuotesCountTowardLimit", .layout = "10762\n",
         .source = "ab\n" + std::string(10761, 'x') + "\"\n", .expected = {9, Record({"ab"})}},
    };
}

// Write failures. Output is written out each time the file's buffer (4096 bytes, 512 in
// the DOS build) fills, and at the close: a shorter destination fails only at the close.
std::vector<Case> WriteFailureCases()
{
    return {
        {.name = "FullDeviceShortOutput", .layout = oneWidth2, .source = twoLines, .expected = {7, std::nullopt},
         .args = {"source.txt", "layout.txt", "/dev/full", "0"}},
        {.name = "FullDeviceMidOutput", .layout = oneWidth2, .source = Repeat("ab\n", 167), .expected = {7, std::nullopt},
         .dos = Expected{11, std::nullopt}, .args = {"source.txt", "layout.txt", "/dev/full", "0"}},
        {.name = "FullDeviceOutputJustBelowDosBuffer", .layout = "507\n", .source = std::string(507, 'x') + "\n",
         .expected = {7, std::nullopt}, .args = {"source.txt", "layout.txt", "/dev/full", "0"}},
        {.name = "FullDeviceOutputFillsDosBuffer", .layout = "508\n", .source = std::string(508, 'x') + "\n",
         .expected = {7, std::nullopt}, .dos = Expected{11, std::nullopt}, .args = {"source.txt", "layout.txt", "/dev/full", "0"}},
        {.name = "FullDeviceOutputFillsBufferExactly", .layout = "4092\n", .source = std::string(4092, 'x') + "\n",
         .expected = {11, std::nullopt}, .args = {"source.txt", "layout.txt", "/dev/full", "0"}},
        {.name = "FullDeviceLongOutput", .layout = oneWidth2, .source = Repeat("ab\n", 834), .expected = {11, std::nullopt},
         .args = {"source.txt", "layout.txt", "/dev/full", "0"}},
        // A pipe whose reader has gone fails the writes like a full device (and the pipe, as
        // standard output, is not refused as the same file).
        {.name = "DestinationClosedPipeShortOutput", .layout = oneWidth2, .source = twoLines, .expected = {7, std::nullopt},
         .args = {"source.txt", "layout.txt", "/dev/stdout", "0"}, .run = {.outputClosedPipe = true},
         .notOnWindows = ownStandardOutput, .notOnDos = "/dev/ paths"},
        {.name = "DestinationClosedPipeLongOutput", .layout = oneWidth2, .source = Repeat("ab\n", 834),
         .expected = {11, std::nullopt}, .args = {"source.txt", "layout.txt", "/dev/stdout", "0"},
         .run = {.outputClosedPipe = true}, .notOnWindows = ownStandardOutput, .notOnDos = "/dev/ paths"},
    };
}

// The last byte of each buffer's slack, reached on every run whatever the threads do: under
// AddressSanitizer, tests/guard_shifts.sh moves each guard one byte toward its buffer's data
// (platform/guard.h) and expects these rows to fail.
std::vector<Case> GuardCases()
{
    // 160 fields of 32 bytes, one of 18 and one of 1: the longest record of a line of quotes is
    // just the limit, so such a line's record is written straight from the SIMD loop, its last
    // field's quote doubled by a copy that starts on the record's last byte.
    const std::string quoteLayout = Repeat("32\n", 160) + "18\n1\n";
    const std::vector<std::string> shortLineFields = [] {
        std::vector<std::string> fields(162);
        fields[0] = "a";
        return fields;
    }();
    std::vector<std::string> quoteFields(160, std::string(64, '"'));
    quoteFields.push_back(std::string(36, '"'));
    quoteFields.push_back("\"\"");
    return {
        // Lines of 1,024 bytes that fill the read block exactly: the newline look at the last
        // line's end, past the long line's search, reads up to the slack's last byte.
        {.name = "NewlineLookAtReadBlockEndReachesSlackEnd", .layout = "1\n",
         .source = Repeat("x" + std::string(1022, 'y') + "\n", 1024), .expected = {0, Repeat(Record({"x"}), 1024)}},
        // The first record, in place at the write block's start, lands its first separator on
        // the byte before the block (and puts it back).
        {.name = "FirstRecordInPlaceBorrowsByteBeforeWriteBlock", .layout = layout684, .source = example,
         .expected = {0, exampleRecord}},
        // Records of short lines fill the write block until the quotes' record has no room in it
        // (in 247 x 488 bytes), so that record is built in the record buffer.
        {.name = "QuotesRecordAtLimitReachesRecordSlackEnd", .layout = quoteLayout,
         .source = Repeat("a\n", 247) + std::string(160 * 32 + 18 + 1, '"') + "\n",
         .expected = {0, Repeat(Record(shortLineFields), 247) + Record(quoteFields)}},
    };
}

// A disk that fills: the system takes what fits of the write that passes its room and fails it
// and every later write, as the program's file-size limit makes it do here; what fails is then
// met by whichever write reaches it, on whatever thread. (Rooms below the messages' length would
// cut them too; the fault rows start from 0.)
std::vector<Case> FullDiskCases()
{
    std::vector<Case> cases;
    const std::string manyRecords = Repeat("ab\n", 60000);
    const std::string manyWritten = Repeat(Record({"ab"}), 60000);
    // Rooms around the end of the output, and around the first buffer's end.
    std::vector<std::size_t> rooms = RoomsAround(manyWritten.size(), false);
    rooms.insert(rooms.end(), {4095, 4096, 4097});
    for (const std::size_t room : rooms)
        cases.push_back({.name = "DiskFillsAfter" + std::to_string(room), .layout = oneWidth2, .source = manyRecords,
                         .expected = OnFullDisk(manyWritten, room, {0}),
                         .run = {.fileSizeLimit = static_cast<long long>(room)},
                         .notOnWindows = "a file-size limit on Wine would also stop the Wine server's own files",
                         .notOnDos = "file-size limits"});
    // Small outputs, written by the converter's own thread: a full buffer of 7,000 bytes, and a
    // last part of 1,750 bytes (full 512-byte buffers in the DOS edition), past a limit of 1,024.
    for (const std::size_t lines : {std::size_t{1000}, std::size_t{250}})
        cases.push_back({.name = "DiskFillsAfter1024Of" + std::to_string(lines * 7), .layout = "3\n",
                         .source = Repeat("abc\n", lines),
                         .expected = OnFullDisk(Repeat(Record({"abc"}), lines), 1024, {0}), .run = {.fileSizeLimit = 1024},
                         .notOnWindows = "a file-size limit on Wine would also stop the Wine server's own files",
                         .notOnDos = "file-size limits"});
    return cases;
}

// The whole table, group by group.
std::vector<Case> Cases()
{
    std::vector<Case> cases;
    for (std::vector<Case> (*group)() : {ArgumentCases, OpenCases, SameFileCases, LayoutCases, LineCases, FieldCases,
                                         ReadBlockCases, LongLineCases, WriteFailureCases, FullDiskCases, GuardCases})
        for (Case& row : group())
            cases.push_back(std::move(row));
    return cases;
}

// Puts the row's files in dir and gives the arguments to run the program with.
std::vector<std::string> PrepareRow(const Case& row, const std::string& dir)
{
    if (row.layout)
        WriteFile(dir + "/layout.txt", *row.layout);
    if (row.source)
        WriteFile(dir + "/source.txt", *row.source);
    if (row.existingDestination)
        WriteFile(dir + "/dest.csv", *row.existingDestination);
    if (row.prepare)
        row.prepare(dir);
    std::vector<std::string> args = row.args;
    for (std::string& arg : args)
        if (arg == skipArgument)
            arg = row.skip;
    if (CurrentVariant() == Variant::dosbox)
        for (std::string& arg : args)
            if (arg == "/dev/full")
                arg = dosFullDisk;
    return args;
}

void RunCase(const Case& row)
{
    if (row.notOnWindows != nullptr && CurrentVariant() == Variant::win32)
        GTEST_SKIP() << row.notOnWindows;
    if (CurrentVariant() == Variant::dosbox && !row.notOnDos.empty())
        GTEST_SKIP() << "DOS cannot see " << row.notOnDos;
    const std::string dir = MakeTemporaryFolder();
    const std::vector<std::string> args = PrepareRow(row, dir);

    RunOptions options = row.run;
    options.environment.push_back("TARVELON_FAULTS=" + row.faults);
    const Outcome outcome = RunProgram(args, dir, options);

    const Expected& expected = DosEdition() && row.dos ? *row.dos : row.expected;
    const std::string message = expected.message.empty() ? MessageOf(expected.status) : expected.message;
    std::string output = expected.status == 0 ? message : "";
    std::string error = expected.status == 0 ? "" : message;
    if (DosEdition())
        output = "\n" + output + "\n";
    if (expected.abnormal)
    {
        output = "";
        error = "\r\nabnormal program termination\r\n";
    }
    // A stream that goes elsewhere than its capture shows nothing there (what it wrote into a
    // file of the folder is checked with that file).
    if (!row.run.outputTo.empty() || row.run.outputClosedPipe || row.run.standardClosed)
        output = "";
    if (!row.run.errorTo.empty() || row.run.standardClosed)
        error = "";
    EXPECT_EQ(outcome.status, expected.status);
    EXPECT_TRUE(SameBytes(outcome.output, output));
    EXPECT_TRUE(SameBytes(outcome.error, error));
    if (expected.destination)
    {
        EXPECT_TRUE(SameBytes(ReadFile(dir + "/dest.csv"), *expected.destination));
    }
    else
    {
        EXPECT_FALSE(FileExists(dir + "/dest.csv")) << "the destination must not be created";
    }
    if (row.check)
        row.check(dir);
    // The files read are never changed, whatever the run does.
    if (row.source)
    {
        EXPECT_EQ(ReadFile(dir + "/source.txt"), *row.source);
    }
    if (row.layout)
    {
        EXPECT_EQ(ReadFile(dir + "/layout.txt"), *row.layout);
    }
}

// Rows for the fault-injection builds: the system fails where a row's faults say (files in open
// order: 1 source, 2 layout, 3 destination), and the destination must hold exactly what was
// written out before the fault.
std::vector<Case> FaultCases()
{
    const std::string records = Repeat("ab\n", 1500); // 9000 bytes of output: two full buffers and more
    const std::string written = Repeat(Record({"ab"}), 1500);
    const std::size_t bufferSize = DosEdition() ? 512 : 4096;
    std::vector<Case> cases = {
        {.name = "LayoutReadFails", .layout = layout684, .source = example, .expected = {4, ""},
         .existingDestination = "old", .faults = "read=2:0"},
        {.name = "LayoutReadFailsMidway", .layout = Repeat("1\n", 100), .source = example, .expected = {4, ""},
         .faults = "read=2:50"},
        {.name = "LayoutCloseFails", .layout = layout684, .source = example, .expected = {4, ""}, .faults = "close=2"},
        {.name = "SourceReadFailsAtOnce", .layout = oneWidth2, .source = twoLines, .expected = {7, ""}, .faults = "read=1:0"},
        {.name = "SourceReadFailsKeepsRecordsRead", .layout = oneWidth2, .source = "ab\ncd\nef\n",
         .expected = {7, Record({"ab"})}, .faults = "read=1:4"},
        {.name = "SourceReadFailsWhileSkipping", .layout = oneWidth2, .source = "ab\ncd\nef\n", .skip = "2",
         .expected = {7, ""}, .faults = "read=1:4"},
        {.name = "SourceCloseFails", .layout = oneWidth2, .source = twoLines,
         .expected = {7, Record({"ab"}) + Record({"cd"})}, .faults = "close=1"},
        // The disk takes no byte, then one buffer: the first or second write-out of a full buffer fails.
        {.name = "FirstWriteOutFails", .layout = oneWidth2, .source = records, .expected = {11, ""}, .faults = "full=0"},
        {.name = "SecondWriteOutFails", .layout = oneWidth2, .source = records,
         .expected = {11, written.substr(0, bufferSize)}, .faults = "full=" + std::to_string(bufferSize)},
        {.name = "DestinationCloseFails", .layout = oneWidth2, .source = records, .expected = {7, written},
         .faults = "close=3"},
        {.name = "WriteAtCloseFails", .layout = oneWidth2, .source = twoLines, .expected = {7, ""}, .faults = "full=0"},
        {.name = "LineBufferNotAvailable", .layout = oneWidth2, .source = twoLines, .expected = {5, ""}, .faults = "alloc=3"},
        {.name = "RecordBufferNotAvailable", .layout = oneWidth2, .source = twoLines, .expected = {5, ""}, .faults = "alloc=4"},
        // A line longer than the read block is kept in a block that grows with the text kept.
        {.name = "LongLineBlockCannotGrow", .layout = "30000\n10500\n",
         .source = "ab\n" + std::string(1038000, ' ') + "\n" + std::string(30000, ' ') + std::string(10500, 'x') + "\n",
         .expected = {5, Record({"ab", ""}) + Record({"", ""})}, .faults = "alloc=5"},
        {.name = "LayoutNotReadPast255thWidth", .layout = Repeat("1\n", 255) + "1\n", .source = std::string(255, 'x') + "\n",
         .expected = {0, Record(std::vector<std::string>(255, "x"))}, .faults = "read=2:510"},
        {.name = "OtherFailureEndsAbnormally", .layout = oneWidth2, .source = twoLines,
         .expected = {.status = 3, .destination = "", .abnormal = true}, .faults = "other=3"},
        {.name = "OtherFailureInLayoutEndsAbnormally", .layout = oneWidth2, .source = twoLines,
         .expected = {.status = 3, .destination = "", .abnormal = true}, .faults = "other=1"},
        // Identity queries, in order: source and layout at their opens, then the destination, the
        // source and the layout for the same-file guard, then standard output and error.
        {.name = "SourceIdentityUnknown", .layout = oneWidth2, .source = twoLines, .expected = {2, std::nullopt},
         .faults = "identify=1"},
        {.name = "LayoutIdentityUnknown", .layout = oneWidth2, .source = twoLines, .expected = {3, std::nullopt},
         .faults = "identify=2"},
        {.name = "DestinationIdentityUnknown", .layout = oneWidth2, .source = twoLines,
         .expected = {4, "keep me", openDestinationMessage}, .existingDestination = "keep me", .faults = "identify=3"},
        {.name = "GuardCannotIdentifySource", .layout = oneWidth2, .source = twoLines,
         .expected = {4, "keep me", openDestinationMessage}, .existingDestination = "keep me", .faults = "identify=4"},
        {.name = "GuardCannotIdentifyLayout", .layout = oneWidth2, .source = twoLines,
         .expected = {4, "keep me", openDestinationMessage}, .existingDestination = "keep me", .faults = "identify=5"},
        {.name = "StandardOutputIdentityUnknownIsAnotherFile", .layout = oneWidth2, .source = twoLines,
         .expected = {0, Record({"ab"}) + Record({"cd"})}, .existingDestination = "keep me", .faults = "identify=6"},
        {.name = "SourceReadFailsWithStandardStreamsClosed", .layout = oneWidth2, .source = "ab\ncd\nef\n",
         .expected = {7, Record({"ab"})}, .faults = "read=1:4", .run = {.standardClosed = true},
         .notOnWindows = closedDescriptors},
    };
    // A disk that takes `room` bytes and then refuses, around the edges of the buffers, of the
    // blocks output leaves in, and of the output's end.
    const std::string manyRecords = Repeat("ab\n", 60000);
    const std::string manyWritten = Repeat(Record({"ab"}), 60000);
    for (const std::size_t room : RoomsAround(manyWritten.size(), true))
        cases.push_back({.name = "DiskTakes" + std::to_string(room), .layout = oneWidth2, .source = manyRecords,
                         .expected = OnFullDisk(manyWritten, room, {0}), .faults = "full=" + std::to_string(room)});
    // Runs of lines shared out in 1 to 8 parts, as on machines with more processors (7 and 8: more
    // parts than helpers, so that some run on the converter's own thread), give the same bytes and
    // outcomes, a full disk among them.
    const MixedSource mixed = MixedLines({3, 5, 8, 2}, 30000);
    const MixedSource mixedLong = MixedLines({3, 40, 6}, 20000);
    for (const unsigned parts : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u})
    {
        const std::string rule = "parts=" + std::to_string(parts);
        cases.push_back({.name = "SharedIn" + std::to_string(parts) + "MixedLinesShortFields", .layout = "3\n5\n8\n2\n",
                         .source = mixed.source, .expected = {0, mixed.expected}, .faults = rule});
        cases.push_back({.name = "SharedIn" + std::to_string(parts) + "MixedLinesLongField", .layout = "3\n40\n6\n",
                         .source = mixedLong.source, .expected = {0, mixedLong.expected}, .faults = rule});
    }
    // One run in 2 parts over every line after the first (its 48,000 bytes are less than the
    // run aims at), whose records, with quotes doubled more than the aim foresaw, are just one
    // byte less than the write block's room: the second part's records are copied on in 64-byte
    // steps to that byte, the last step reaching 62 bytes past the block's end, the last byte of
    // its slack.
    {
        const std::string quote = "\"";
        std::string source = "x\n", expected = Record({"x"});
        for (const auto& [line, count] : {std::pair{quote, 25}, {"x", 11975}, {quote, 11041}, {"x", 959}})
        {
            source += Repeat(line + "\n", static_cast<std::size_t>(count));
            expected += Repeat(Record({line == quote ? quote + quote : line}), static_cast<std::size_t>(count));
        }
        cases.push_back({.name = "SharedRunCopiedToByteBeforeWriteBlockEnd", .layout = "1\n", .source = source,
                         .expected = {0, expected}, .faults = "parts=2"});
    }
    // In 3 parts, whose scratch buffers have 87,381 bytes of room: the first run, over 53 lines
    // of 1,001 bytes that give 5 bytes each, learns the least output rate, so that the next run
    // takes every line left (105,030 bytes) in thirds. The second part's third is all lines of
    // one quote, more than its room takes: it stops with 14,563 records of 6 bytes, 3 bytes before
    // the room's end, and their copy's last 64-byte step reads 43 bytes past the room, the last
    // byte of the scratch buffer's slack.
    {
        const std::string padded = "x" + std::string(999, ' ') + "\n";
        cases.push_back({.name = "SharedRunCopyReadsScratchBufferSlackEnd", .layout = "1\n",
                         .source = Repeat(padded, 85) + Repeat("\"\n", 37500),
                         .expected = {0, Repeat(Record({"x"}), 85) + Repeat(Record({"\"\""}), 37500)}, .faults = "parts=3"});
    }
    for (const unsigned parts : {2u, 3u, 4u, 5u, 6u, 7u, 8u})
        for (const std::size_t room : {std::size_t{131071}, std::size_t{262145}, mixed.expected.size() - 1})
            cases.push_back({.name = "SharedIn" + std::to_string(parts) + "DiskTakes" + std::to_string(room), .layout = "3\n5\n8\n2\n",
                             .source = mixed.source, .expected = OnFullDisk(mixed.expected, room, {0}),
                             .faults = "parts=" + std::to_string(parts) + ",full=" + std::to_string(room)});
    // A later outcome never hides a write-out that failed before it: an overflowing record, a
    // failed read, a failure that ends the run abnormally.
    const std::string beforeOverflow = Repeat(Record({"ab"}), 30000);
    for (const std::size_t room : RoomsAround(beforeOverflow.size(), false))
        cases.push_back({.name = "DiskTakes" + std::to_string(room) + "ThenRecordOverflows", .layout = "10763\n",
                         .source = Repeat("ab\n", 30000) + std::string(10763, 'x') + "\ncd\n",
                         .expected = OnFullDisk(beforeOverflow, room, {9}), .faults = "full=" + std::to_string(room)});
    const std::string beforeReadFails = Repeat(Record({"ab"}), 50000);
    for (const std::size_t room : RoomsAround(beforeReadFails.size(), false))
        cases.push_back({.name = "DiskTakes" + std::to_string(room) + "ThenReadFails", .layout = oneWidth2,
                         .source = manyRecords, .expected = OnFullDisk(beforeReadFails, room, {7}, false),
                         .faults = "read=1:150000,full=" + std::to_string(room)});
    // The second read of the source (reads 1 and 2 are the layout's) fails abnormally: the whole
    // buffers of the records of the first read block are written, the rest is not.
    const std::size_t readBlock = DosEdition() ? 1024 : 1048576;
    const std::string firstBlockWritten = Repeat(Record({"ab"}), readBlock / 3);
    const Expected abnormal = {.status = 3, .abnormal = true};
    cases.push_back({.name = "AbnormalEndWritesWholeBuffers", .layout = oneWidth2, .source = Repeat("ab\n", 400000),
                     .expected = OnFullDisk(firstBlockWritten, firstBlockWritten.size(), abnormal), .faults = "other=4"});
    for (const std::size_t room : {std::size_t{0}, BufferSize(), firstBlockWritten.size() - firstBlockWritten.size() % BufferSize()})
        cases.push_back({.name = "DiskTakes" + std::to_string(room) + "ThenEndsAbnormally", .layout = oneWidth2,
                         .source = Repeat("ab\n", 400000), .expected = OnFullDisk(firstBlockWritten, room, abnormal, false),
                         .faults = "other=4,full=" + std::to_string(room)});
    return cases;
}
} // namespace

int PrepareBatch(const std::string& folder)
{
    std::vector<BatchRun> runs;
    for (const Case& row : Cases())
    {
        if (CurrentVariant() == Variant::dosbox && !row.notOnDos.empty())
            continue;
        const std::string dir = folder + "/" + row.name;
        if (mkdir(dir.c_str(), 0755) != 0)
            return 1;
        runs.push_back({row.name, PrepareRow(row, dir)});
    }
    return RunBatch(folder, runs);
}

void RegisterEndToEndTests(bool faults)
{
    for (const Case& row : faults ? FaultCases() : Cases())
        testing::RegisterTest(faults ? "Faults" : "EndToEnd", row.name.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                              [row]() -> testing::Test* { return new TableTest([row] { RunCase(row); }); });
}
