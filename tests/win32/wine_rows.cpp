// Rows for the Windows program alone, run under Wine: names and paths only Windows has (a lone
// surrogate, paths past 260 characters, Wine's drives), a named pipe that its server
// disconnects, and a full disk. Some start the program through a Windows helper of tests/win32/
// (wide-run.exe, pipe-server.exe), built beside the tests.
#include "../program.h"

#include "../../converter/statuses.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <stdexcept>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
const std::string twoLines = "ab\ncd\n";
const std::string twoRecords = "\"ab\"\r\n\"cd\"\r\n";

std::string Repeat(const std::string& text, std::size_t count)
{
    std::string result;
    for (std::size_t i = 0; i < count; ++i)
        result += text;
    return result;
}

void Require(bool condition, const std::string& what)
{
    if (!condition)
        throw std::runtime_error("cannot prepare the row: " + what);
}

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The Windows form of a Unix path under Wine's drive Z:, which is the root.
std::string OnDriveZ(const std::string& path)
{
    std::string windows = "Z:" + path;
    for (char& c : windows)
        if (c == '/')
            c = '\\';
    return windows;
}

// The C: folder of the Wine prefix the table runs in.
std::string DriveC()
{
    const char* prefix = std::getenv("WINEPREFIX");
    const char* home = std::getenv("HOME");
    return (prefix && *prefix ? std::string(prefix) : std::string(home ? home : "") + "/.wine") + "/drive_c";
}

// Folders under dir such that a file of a 10-character name in the deepest has a full path (on
// drive Z:) of exactly `length` characters: their path relative to dir.
std::string DeepFolders(const std::string& dir, std::size_t length)
{
    const std::size_t name = 1 + 10; // the separator and the file's name
    std::string relative;
    for (char letter = 'a'; OnDriveZ(dir).size() + relative.size() + name < length; ++letter)
    {
        const std::size_t left = length - (OnDriveZ(dir).size() + relative.size() + name);
        // Each step adds its separator too; the last takes what is left (at most 250).
        const std::size_t size = left > 250 ? 200 : left - 1;
        relative += "/" + std::string(size, letter);
    }
    Require(OnDriveZ(dir).size() + relative.size() + name == length, "a path of the length asked");
    return relative.substr(1);
}

void MakeFolders(const std::string& dir, const std::string& relative)
{
    for (std::size_t end = relative.find('/'); ; end = relative.find('/', end + 1))
    {
        Require(mkdir((dir + "/" + relative.substr(0, end)).c_str(), 0755) == 0, "a deep folder");
        if (end == std::string::npos)
            break;
    }
}

// Mounts a small file system at path and fills it, so that it takes no more byte: a full disk.
// false when that is not allowed here (it needs root, as CI has).
bool MountFullDisk(const std::string& path)
{
    Require(mkdir(path.c_str(), 0755) == 0, "the mount point");
    if (mount("tarvelon-full", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16k") != 0)
        return false;
    const int filler = open((path + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
    Require(filler >= 0, "the filler");
    const std::string block(4096, 'f');
    while (write(filler, block.data(), block.size()) > 0)
    {
    }
    close(filler);
    return true;
}

struct WineRow
{
    std::string name;
    std::string source = twoLines; // source.txt
    // Makes the row's further files in its folder and gives the arguments; with the words of a
    // helper of tests/win32/ to start the program through, when it needs one.
    std::function<std::vector<std::string>(const std::string& dir, std::vector<std::string>& helper)> prepare;
    int status = 0;
    std::string message = StatusMessage(statusSuccess);
    std::function<void(const std::string& dir)> check = {};
    bool fullDisk = false; // the folder's full/ is a full disk
    std::function<void(const std::string& dir)> cleanUp = {};
};

const std::string openSourceMessage = StatusMessage(statusSourceOpen);
const std::string openDestinationMessage = destinationOpenMessage;

// A file named as Wine stores a name with U+FFFD (its UTF-8), which is what a lone surrogate
// became when it went through UTF-8.
const std::string replacement = "\xEF\xBF\xBD";

std::vector<WineRow> Rows()
{
    std::vector<WineRow> rows = {
        // A lone surrogate reaches the system as it was given. Wine has no Unix name for it, so
        // it opens no file and makes none (Windows would open the file of that very name); the
        // file whose name has U+FFFD in its place is neither read nor written.
        {.name = "LoneSurrogateSourceIsNotAnotherFile",
         .prepare = [](const std::string& dir, std::vector<std::string>& helper) {
             WriteFile(dir + "/a" + replacement + ".txt", "xy\n");
             helper = {"wide-run.exe"};
             return std::vector<std::string>{"a\\uD800.txt", "layout.txt", "dest.csv", "0"};
         },
         .status = 2, .message = openSourceMessage,
         .check = [](const std::string& dir) { EXPECT_FALSE(FileExists(dir + "/dest.csv")); }},
        {.name = "LoneSurrogateDestinationIsNotAnotherFile",
         .prepare = [](const std::string& dir, std::vector<std::string>& helper) {
             WriteFile(dir + "/out" + replacement + ".csv", "keep me");
             helper = {"wide-run.exe"};
             return std::vector<std::string>{"source.txt", "layout.txt", "out\\uDC00.csv", "0"};
         },
         .status = 4, .message = openDestinationMessage,
         .check = [](const std::string& dir) { EXPECT_EQ(ReadFile(dir + "/out" + replacement + ".csv"), "keep me"); }},
        // A surrogate pair is one character, whose name Wine stores in UTF-8.
        {.name = "SurrogatePairName",
         .prepare = [](const std::string&, std::vector<std::string>& helper) {
             helper = {"wide-run.exe"};
             return std::vector<std::string>{"source.txt", "layout.txt", "\\uD83D\\uDE00.csv", "0"};
         },
         .check = [](const std::string& dir) { EXPECT_EQ(ReadFile(dir + "/\xF0\x9F\x98\x80.csv"), twoRecords); }},
        // A hard link between drive C:'s folder and another Unix path is one file that Wine shows
        // with two volume serial numbers: the guard still sees the source in the destination.
        {.name = "DestinationIsHardLinkToSourceOnDriveC",
         .prepare = [](const std::string& dir, std::vector<std::string>&) {
             const std::string folder = DriveC() + "/" + BaseName(dir);
             Require(mkdir(folder.c_str(), 0755) == 0, "a folder on drive C:");
             WriteFile(folder + "/source.txt", twoLines);
             Require(link((folder + "/source.txt").c_str(), (dir + "/dest.csv").c_str()) == 0,
                     "a hard link from the prefix to the row's folder (one file system)");
             return std::vector<std::string>{"C:\\" + BaseName(dir) + "\\source.txt", "layout.txt", "dest.csv", "0"};
         },
         .status = 4, .message = openDestinationMessage,
         .check = [](const std::string& dir) { EXPECT_EQ(ReadFile(dir + "/dest.csv"), twoLines); },
         .cleanUp = [](const std::string& dir) {
             const std::string folder = DriveC() + "/" + BaseName(dir);
             unlink((folder + "/source.txt").c_str());
             rmdir(folder.c_str());
         }},
        // A named pipe that its server disconnects once every byte was read: the end of the
        // input. 150,000 bytes, more than the pipe holds, so that the server waits for the reads.
        {.name = "NamedPipeDisconnectedAfterFlush", .source = "",
         .prepare = [](const std::string& dir, std::vector<std::string>& helper) {
             WriteFile(dir + "/served.txt", Repeat("ab\n", 50000));
             const std::string pipe = "tarvelon-" + BaseName(dir);
             helper = {"pipe-server.exe", pipe, "served.txt"};
             return std::vector<std::string>{"\\\\.\\pipe\\" + pipe, "layout.txt", "dest.csv", "0"};
         },
         .check = [](const std::string& dir) { EXPECT_EQ(ReadFile(dir + "/dest.csv"), Repeat("\"ab\"\r\n", 50000)); }},
        // A new destination on a full disk is made and stays empty: the write at the close fails
        // (7), or that of the first full buffer (11).
        {.name = "NewDestinationOnFullDiskShortOutput",
         .prepare = [](const std::string&, std::vector<std::string>&) {
             return std::vector<std::string>{"source.txt", "layout.txt", "full/dest.csv", "0"};
         },
         .status = 7, .message = "Unexpected error",
         .check = [](const std::string& dir) {
             EXPECT_TRUE(FileExists(dir + "/full/dest.csv"));
             EXPECT_EQ(ReadFile(dir + "/full/dest.csv"), "");
         },
         .fullDisk = true},
        {.name = "NewDestinationOnFullDiskLongOutput", .source = Repeat("ab\n", 834),
         .prepare = [](const std::string&, std::vector<std::string>&) {
             return std::vector<std::string>{"source.txt", "layout.txt", "full/dest.csv", "0"};
         },
         .status = 11, .message = "Error writing destination file",
         .check = [](const std::string& dir) {
             EXPECT_TRUE(FileExists(dir + "/full/dest.csv"));
             EXPECT_EQ(ReadFile(dir + "/full/dest.csv"), "");
         },
         .fullDisk = true},
    };
    // Paths past the 260 characters of the usual form: the source by its full path, the
    // destination relative, with forward slashes and a `..`, its full path as long.
    for (const std::size_t length : {std::size_t{300}, std::size_t{3000}})
        rows.push_back({.name = "PathsOf" + std::to_string(length) + "Characters",
                        .prepare = [length](const std::string& dir, std::vector<std::string>&) {
                            const std::string folders = DeepFolders(dir, length);
                            MakeFolders(dir, folders);
                            WriteFile(dir + "/" + folders + "/source.txt", twoLines);
                            const std::string source = OnDriveZ(dir + "/" + folders + "/source.txt");
                            const std::size_t last = folders.rfind('/') + 1;
                            const std::string destination = folders.substr(0, last) + "x/../" + folders.substr(last) + "/output.csv";
                            return std::vector<std::string>{source, "layout.txt", destination, "0"};
                        },
                        .check = [length](const std::string& dir) {
                            EXPECT_EQ(ReadFile(dir + "/" + DeepFolders(dir, length) + "/output.csv"), twoRecords);
                        }});
    return rows;
}

void RunRow(const WineRow& row)
{
    const std::string dir = MakeTemporaryFolder();
    struct CleanUp
    {
        const WineRow& row;
        const std::string& dir;
        bool mounted = false;
        ~CleanUp()
        {
            if (row.cleanUp)
                row.cleanUp(dir);
            if (mounted)
                umount2((dir + "/full").c_str(), MNT_DETACH);
        }
    } cleanUp{row, dir};
    if (row.fullDisk)
    {
        cleanUp.mounted = MountFullDisk(dir + "/full");
        if (!cleanUp.mounted)
            GTEST_SKIP() << "a full disk needs a small file system mounted (root, as in CI)";
    }
    WriteFile(dir + "/layout.txt", "2\n");
    WriteFile(dir + "/source.txt", row.source);
    std::vector<std::string> helper;
    const std::vector<std::string> args = row.prepare(dir, helper);
    RunOptions options;
    if (!helper.empty())
    {
        const char* launcher = std::getenv("TARVELON_LAUNCHER");
        std::string words = std::string(launcher ? launcher : "") + " " TARVELON_WINDOWS_HELPERS "/" + helper[0];
        for (std::size_t i = 1; i < helper.size(); ++i)
            words += " " + helper[i];
        options.environment.push_back("TARVELON_LAUNCHER=" + words);
    }
    const Outcome outcome = RunProgram(args, dir, options);
    EXPECT_EQ(outcome.status, row.status);
    EXPECT_TRUE(SameBytes(outcome.output, row.status == 0 ? row.message : ""));
    EXPECT_TRUE(SameBytes(outcome.error, row.status == 0 ? "" : row.message));
    if (row.check)
        row.check(dir);
    EXPECT_EQ(ReadFile(dir + "/source.txt"), row.source);
}
} // namespace

void RegisterWindowsTests()
{
    for (const WineRow& row : Rows())
        testing::RegisterTest("Wine", row.name.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                              [row]() -> testing::Test* { return new TableTest([row] { RunRow(row); }); });
}
