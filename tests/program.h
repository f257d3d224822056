// Runs the program under test as a user would, from a folder of its own, and captures what it
// leaves behind. Which program runs is a setting: TARVELON_PROGRAM (its path) and
// TARVELON_LAUNCHER (words put before it, such as "wine"); TARVELON_VARIANT names the build
// (posix, dos, win32, or dosbox for the MS-DOS program run in DOSBox) for the few expectations
// that differ between builds.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

enum class Variant { posix, dos, win32, dosbox };

struct Outcome
{
    int status = -1;
    std::string output;   // standard output, byte for byte
    std::string error;    // standard error, byte for byte
    std::string terminal; // what reached the terminal, when one was given
};

Variant CurrentVariant();
// Whether the build is of the DOS edition: the Linux tarvelon-dos or the MS-DOS program itself.
bool DosEdition();

// How the program is started. By default its standard input is /dev/null, its standard output
// and error are captured (files .stdout and .stderr of its folder), and it has no controlling
// terminal.
struct RunOptions
{
    // It runs on a pseudo-terminal whose output lands in Outcome::terminal.
    bool withTerminal = false;
    // With withTerminal: with stty tostop, in a process group of its own that is not the
    // terminal's foreground group, as a shell's `program &` is. A run that the terminal stops
    // is ended, and its status is 128 plus the number of the stopping signal.
    bool background = false;
    std::vector<std::string> environment = {};
    // A file of the folder that standard output (or error) appends to in place of the capture,
    // as `>> file` does; the stream then counts as empty.
    std::string outputTo = "";
    std::string errorTo = "";
    // With outputTo or errorTo: the file is opened for reading and writing at its start, as
    // `<> file` does, in place of appending.
    bool streamsInPlace = false;
    // Standard output is a pipe whose reading end is closed, as in `program | true` once true
    // has ended.
    bool outputClosedPipe = false;
    // Descriptors 0, 1 and 2 are closed when the program starts.
    bool standardClosed = false;
    // When not negative: no file the program writes may grow past these many bytes, as on a disk
    // that fills. The system stores what fits of the write that passes the size; a write at the
    // size raises SIGXFSZ, left at its default disposition as a shell leaves it (it ends a process
    // that does not ignore it), and fails with EFBIG.
    long long fileSizeLimit = -1;
};

// Runs the program with args in folder dir. A run that has not ended after a few minutes is
// killed (status 128 + SIGKILL), so that no test can hang.
Outcome RunProgram(const std::vector<std::string>& args, const std::string& dir, const RunOptions& options);

// A fresh empty folder under the build tree's temporary area.
std::string MakeTemporaryFolder();

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& contents);
bool FileExists(const std::string& path);

// The bytes shown with escapes and a hex dump, for messages about a mismatch.
std::string Printable(const std::string& bytes);
// Whether actual holds exactly the bytes of expected, every byte compared (Printable shows only
// the first 400); where they differ, both are shown from a little before the first difference.
testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected);

// A test made from a row of a table, registered at start-up.
class TableTest : public testing::Test
{
public:
    explicit TableTest(std::function<void()> body) : m_body(std::move(body)) {}
    void TestBody() override { m_body(); }

private:
    std::function<void()> m_body;
};

// The end-to-end table, or with faults the rows for the fault-injection builds.
void RegisterEndToEndTests(bool faults);
// Prepares the folder of every row the current build runs under folder and has them run at once
// (RunBatch), so that the rows later find their outcomes ready. Returns the launcher's status.
int PrepareBatch(const std::string& folder);

// One run of a batch: the name of its folder (prepared under the batch's folder) and the
// arguments.
struct BatchRun
{
    std::string name;
    std::vector<std::string> args;
};
// Has the launcher run every run at once: it is started as LAUNCHER --batch FOLDER, with each
// run's arguments in FOLDER/NAME.args (the program's path and then the arguments, each ended by a
// NUL byte), and keeps the outcomes for the RunProgram calls to come that start the same program
// on the same files. Each folder is first made to look as RunProgram's does when the program
// starts. Returns the launcher's status.
int RunBatch(const std::string& folder, const std::vector<BatchRun>& runs);
void RegisterTerminalTests();
// The rows of the Windows program alone, under Wine (tests/win32/wine_rows.cpp).
void RegisterWindowsTests();
void RegisterInterruptionTests();
