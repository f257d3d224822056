// Starting the program under test and capturing its output.
#include "program.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace
{
// Splits at whitespace alone, so quotes have no effect: "wine -x" gives two words, and so does a
// path with a space in it. A null text, as getenv gives for an unset setting, yields no words.
std::vector<std::string> Words(const char* text)
{
    std::vector<std::string> words;
    std::istringstream in(text ? text : "");
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// The files that take the program's standard output and standard error, in its folder.
constexpr const char* outputFile = ".stdout";
constexpr const char* errorFile = ".stderr";

// The longest a run may take before it is killed: far beyond any row's, even under Wine.
constexpr int deadlineSeconds = 120;

// Relative names resolve in the program's folder, so StartProgram changes to it first. With
// inPlace, writing starts at offset 0 and old bytes past the new ones remain; the capture is
// always emptied.
int OpenStream(const std::string& capture, const std::string& appendTo, bool inPlace)
{
    if (!appendTo.empty())
        return open(appendTo.c_str(), inPlace ? O_RDWR | O_CREAT : O_WRONLY | O_CREAT | O_APPEND, 0644);
    return open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
}

// The writing end of a pipe whose reading end is already closed.
int ClosedPipe()
{
    int ends[2];
    if (pipe(ends) != 0)
        return -1;
    close(ends[0]);
    return ends[1];
}

// Runs in the forked child and never returns: it either becomes the program or exits with 127, the
// status a shell gives for a command it cannot start.
[[noreturn]] void StartProgram(const std::vector<std::string>& args, const std::string& dir, const RunOptions& options)
{
    if (chdir(dir.c_str()) != 0)
        _exit(127);
    // Both captures exist whatever the streams become.
    const int input = open("/dev/null", O_RDONLY);
    const int output = options.outputClosedPipe ? ClosedPipe() : OpenStream(outputFile, options.outputTo, options.streamsInPlace);
    const int error = OpenStream(errorFile, options.errorTo, options.streamsInPlace);
    if (input < 0 || output < 0 || error < 0)
        _exit(127);
    // Has to come before the dup2 calls, while descriptor 0 is still the terminal.
    if (options.withTerminal)
        dup(0); // keeps the terminal open, so the parent reads until the program has ended
    dup2(input, 0);
    dup2(output, 1);
    dup2(error, 2);
    // A descriptor that open already placed at 0, 1 or 2 is now a standard stream and has to stay
    // open.
    for (const int spare : {input, output, error})
        if (spare > 2)
            close(spare);
    // The new session also makes this process the leader of its own group, which WaitForChild
    // relies on to kill the whole group.
    if (!options.withTerminal)
        setsid(); // no controlling terminal: the console output has nowhere to go
    // putenv keeps the pointer and makes no copy; the strings live in options, which lasts until
    // the exec. As this precedes the getenv calls below, a run's environment can also change the
    // launcher or the program.
    for (const std::string& setting : options.environment)
        putenv(const_cast<char*>(setting.c_str()));
    std::vector<std::string> words = Words(std::getenv("TARVELON_LAUNCHER"));
    const char* program = std::getenv("TARVELON_PROGRAM");
    words.push_back(program ? program : "tarvelon");
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of words, so words may not change from here on. With
    // launcher "wine", program "p.exe" and argument "a", argv is wine, p.exe, a, null.
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    // The program starts with SIGXFSZ as a shell gives it, whatever this process inherited: a
    // write past a file-size limit must not end it.
    signal(SIGXFSZ, SIG_DFL);
    // The limit survives the exec and covers the captures too. Zero is a real limit, under which
    // no file can grow; only a negative value means none.
    if (options.fileSizeLimit >= 0)
    {
        const struct rlimit limit = {static_cast<rlim_t>(options.fileSizeLimit), static_cast<rlim_t>(options.fileSizeLimit)};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(127);
    }
    // Done last, since the steps above fill these descriptors. The captures were already created,
    // so they read as empty.
    if (options.standardClosed)
        for (int fd = 0; fd <= 2; ++fd)
            close(fd);
    execvp(argv[0], argv.data());
    _exit(127);
}

// On the terminal, as its session leader: starts the program in the background (a process group
// of its own) with tostop set, and ends with the program's status, or with 128 plus the signal
// that stopped it (then the program is killed).
[[noreturn]] void StartInBackground(const std::vector<std::string>& args, const std::string& dir, const RunOptions& options)
{
    struct termios settings;
    if (tcgetattr(0, &settings) != 0)
        _exit(127);
    // Set before the fork, so the program never runs without it, and while this process is still
    // in the foreground group, so that tcsetattr does not stop it.
    settings.c_lflag |= TOSTOP;
    if (tcsetattr(0, TCSANOW, &settings) != 0)
        _exit(127);
    const pid_t program = fork();
    if (program < 0)
        _exit(127);
    if (program == 0)
    {
        setpgid(0, 0);
        StartProgram(args, dir, options);
    }
    // Parent and child both set the group, so it is in place whichever of them runs first.
    setpgid(program, program);
    int status = 0;
    // WUNTRACED makes the wait return when the program is stopped as well as when it ends; without
    // it a stopped program would hold this process here.
    while (waitpid(program, &status, WUNTRACED) < 0 && errno == EINTR)
    {
    }
    if (WIFSTOPPED(status))
    {
        kill(program, SIGKILL);
        kill(program, SIGCONT);
        while (waitpid(program, nullptr, 0) < 0 && errno == EINTR)
        {
        }
        // RunProgram receives this as an ordinary exit status: a stop by SIGTTOU, 22 on Linux,
        // gives 150.
        _exit(128 + WSTOPSIG(status));
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

// Never negative, because poll takes a negative timeout as waiting without end. Past the deadline
// it gives 0, which makes poll check once and return.
int MillisecondsLeft(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for the child until the deadline, then kills it and its process group.
int WaitForChild(pid_t child, std::chrono::steady_clock::time_point deadline)
{
    // The descriptor becomes readable when the child ends, which gives the wait a timeout that
    // waitpid lacks. If it cannot be had, the plain waitpid below waits with no deadline.
    const int watch = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    if (watch >= 0)
    {
        struct pollfd ended = {watch, POLLIN, 0};
        int ready;
        do
            ready = poll(&ended, 1, MillisecondsLeft(deadline));
        while (ready < 0 && errno == EINTR);
        close(watch);
        if (ready == 0)
        {
            // The negative number addresses the child's process group; the second call reaches the
            // child even if it has not yet made that group.
            kill(-child, SIGKILL);
            kill(child, SIGKILL);
        }
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    return status;
}
} // namespace

// An unset or unknown name counts as posix. The setting is read at each call, so it has to be in
// the environment before the first test asks.
Variant CurrentVariant()
{
    const char* name = std::getenv("TARVELON_VARIANT");
    if (name && std::strcmp(name, "dos") == 0)
        return Variant::dos;
    if (name && std::strcmp(name, "win32") == 0)
        return Variant::win32;
    if (name && std::strcmp(name, "dosbox") == 0)
        return Variant::dosbox;
    return Variant::posix;
}

bool DosEdition()
{
    const Variant variant = CurrentVariant();
    return variant == Variant::dos || variant == Variant::dosbox;
}

// One deadline covers both reading the terminal and waiting for the child. The captures are read
// only once the child has been reaped, when its output is complete.
Outcome RunProgram(const std::vector<std::string>& args, const std::string& dir, const RunOptions& options)
{
    Outcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(deadlineSeconds);
    int master = -1;
    pid_t child;
    if (options.withTerminal)
    {
        struct termios settings;
        std::memset(&settings, 0, sizeof settings);
        // Raw mode turns off echo and input processing; the output flags added next make each "\n"
        // the program writes arrive here as "\r\n".
        cfmakeraw(&settings);
        settings.c_oflag |= OPOST | ONLCR;
        child = forkpty(&master, nullptr, &settings, nullptr);
    }
    else
        child = fork();
    if (child < 0)
        throw std::runtime_error("cannot start the program");
    if (child == 0)
    {
        if (options.withTerminal && options.background)
            StartInBackground(args, dir, options);
        StartProgram(args, dir, options);
    }
    // The terminal is drained before the wait, because a program that fills the terminal's buffer
    // would block and never end.
    if (options.withTerminal)
    {
        char buffer[256];
        for (;;)
        {
            struct pollfd readable = {master, POLLIN, 0};
            const int ready = poll(&readable, 1, MillisecondsLeft(deadline));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                break; // the deadline: the wait below kills the program
            const ssize_t got = read(master, buffer, sizeof buffer);
            if (got > 0)
                outcome.terminal.append(buffer, static_cast<std::size_t>(got));
            else if (got < 0 && errno == EINTR)
                continue;
            else
                break; // EIO once the child has gone
        }
    }
    const int status = WaitForChild(child, deadline);
    if (master >= 0)
        close(master);
    // A run killed at the deadline gives 128 + 9 = 137.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.output = ReadFile(dir + "/" + outputFile);
    outcome.error = ReadFile(dir + "/" + errorFile);
    return outcome;
}


int RunBatch(const std::string& folder, const std::vector<BatchRun>& runs)
{
    const char* program = std::getenv("TARVELON_PROGRAM");
    for (const BatchRun& run : runs)
    {
        // WriteFile creates no folders, so each run's folder has to exist already, or this throws.
        WriteFile(folder + "/" + run.name + "/" + outputFile, "");
        WriteFile(folder + "/" + run.name + "/" + errorFile, "");
        // The NUL after each item keeps empty arguments: program "p" with arguments "a" and ""
        // gives p, NUL, a, NUL, NUL.
        std::string list = std::string(program ? program : "tarvelon") + '\0';
        for (const std::string& arg : run.args)
            list += arg + '\0';
        WriteFile(folder + "/" + run.name + ".args", list);
    }
    // The launcher has to be set here, since the first word is what execvp runs.
    std::vector<std::string> words = Words(std::getenv("TARVELON_LAUNCHER"));
    words.push_back("--batch");
    words.push_back(folder);
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return 1;
    if (child == 0)
    {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    // A launcher ended by a signal gives 1, the same as a failed fork; one that cannot be started
    // gives 127.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

std::string MakeTemporaryFolder()
{
    const char* base = std::getenv("TARVELON_TEST_TMP");
    // mkdtemp needs the six X at the end and replaces them in place, so pattern then holds the
    // real name.
    std::string pattern = std::string(base ? base : "/tmp") + "/tarvelon-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder");
    return pattern;
}

// A file that is missing or cannot be opened reads as empty, with no error; RunProgram relies on
// this when a stream went elsewhere and left no capture.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& contents)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// lstat does not follow links, so a link whose target is missing still counts as existing.
bool FileExists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

std::string Printable(const std::string& bytes)
{
    std::string text = "\"";
    for (const char byte : bytes.substr(0, 400))
    {
        // Where char is signed, a byte such as 0xE9 would be negative and print as FFFFFFE9; the
        // cast makes it \xE9.
        const unsigned char c = static_cast<unsigned char>(byte);
        if (c == '\r')
            text += "\\r";
        else if (c == '\n')
            text += "\\n";
        else if (c == '\\' || c == '"')
            text += std::string("\\") + static_cast<char>(c);
        else if (c < 0x20 || c >= 0x7F)
        {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            text += escape;
        }
        else
            text += static_cast<char>(c);
    }
    text += bytes.size() > 400 ? "\"... (" + std::to_string(bytes.size()) + " bytes)" : "\"";
    return text;
}

testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected)
{
    if (actual == expected)
        return testing::AssertionSuccess();
    std::size_t at = 0;
    // If one string begins with the other, the loop stops at the shorter length: "abc" against
    // "abcd" gives 3.
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    // Up to 40 equal bytes lead in: a difference at 100 shows from 60, one at 25 from 0. This
    // never passes the end of either string, so substr cannot throw.
    const std::size_t from = at > 40 ? at - 40 : 0;
    return testing::AssertionFailure() << "the bytes differ from byte " << at << " (" << actual.size() << " bytes, "
                                       << expected.size() << " expected), from byte " << from << ":\n  actual:   "
                                       << Printable(actual.substr(from)) << "\n  expected: " << Printable(expected.substr(from));
}
