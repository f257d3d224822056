// A run killed by a signal once it has made all its output: what it leaves unwritten is bounded
// (the blocks its writing thread and the converter hold), however slowly the destination takes
// the bytes. The source is a named pipe kept open, so that a converter that has made every record
// is seen waiting in its read of that pipe; the destination is a pipe that this test reads only
// while the converter waits for its output to leave, so that the converter runs as far ahead of
// the reader as the program lets it. Nothing here depends on timing: reading more than needed
// only makes the check milder.
#include "program.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
// What the converter's thread (the process's first) is doing, or that the program has ended.
enum class ThreadState { running, readingSource, waiting, gone };

ThreadState StateOf(pid_t program, const std::string& sourcePath)
{
    const std::string calls = ReadFile("/proc/" + std::to_string(program) + "/syscall");
    if (calls.empty())
        return ThreadState::running;
    if (calls.rfind("running", 0) == 0)
        return ThreadState::running;
    std::istringstream fields(calls);
    long number = -1;
    std::string descriptor;
    fields >> number >> descriptor;
    if (number == SYS_read)
    {
        char target[PATH_MAX];
        const std::string link = "/proc/" + std::to_string(program) + "/fd/" + std::to_string(std::strtol(descriptor.c_str(), nullptr, 16));
        const ssize_t size = readlink(link.c_str(), target, sizeof target - 1);
        if (size > 0 && std::string(target, static_cast<std::size_t>(size)) == sourcePath)
            return ThreadState::readingSource;
    }
    return ThreadState::waiting;
}

void KilledRunLeavesBoundUnwritten()
{
    if (CurrentVariant() == Variant::win32 || CurrentVariant() == Variant::dosbox)
        GTEST_SKIP() << "needs the program's own process, its named-pipe source and its threads in /proc";
    // The edition's bound: four 128 KiB blocks (the one being filled and three that the writing
    // thread may hold), or the DOS edition's 512-byte buffer, written where it fills.
    const std::size_t bound = DosEdition() ? 512 : 4 * 128 * 1024;
    // 782,299 bytes of output: five full blocks and a last one nearly full, so that at the end
    // three full blocks and the last one can be waiting.
    const std::size_t lines = 111757;
    std::string source;
    for (std::size_t i = 0; i < lines; ++i)
        source += "abc\n";
    const std::size_t output = lines * 7; // "abc" CR LF

    const std::string dir = MakeTemporaryFolder();
    WriteFile(dir + "/layout.txt", "3\n");
    ASSERT_EQ(mkfifo((dir + "/source.pipe").c_str(), 0644), 0);
    // The name the program's descriptor of it shows.
    char* const real = realpath((dir + "/source.pipe").c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    const std::string sourcePath = real;
    std::free(real);
    // Open for reading and writing: the open does not wait for the program, and the pipe never
    // ends while this end is open.
    const int feed = open(sourcePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(feed, 0);
    int destination[2];
    ASSERT_EQ(pipe2(destination, O_CLOEXEC), 0);
    // A pipe of one page: the program cannot run far ahead into it.
    fcntl(destination[0], F_SETPIPE_SZ, 4096);
    const char* program = std::getenv("TARVELON_PROGRAM");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        const int error = open((dir + "/.stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int input = open("/dev/null", O_RDONLY);
        if (chdir(dir.c_str()) != 0 || error < 0 || input < 0 || dup2(input, 0) < 0 || dup2(destination[1], 1) < 0 ||
            dup2(error, 2) < 0)
            _exit(127);
        setsid();
        signal(SIGTERM, SIG_DFL);
        execl(program ? program : "tarvelon", "tarvelon", "source.pipe", "layout.txt", "/dev/stdout", "0", nullptr);
        _exit(127);
    }
    close(destination[1]);

    std::size_t fed = 0, received = 0;
    char chunk[4096];
    ThreadState state = ThreadState::running;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline)
    {
        while (fed < source.size())
        {
            const ssize_t done = write(feed, source.data() + fed, source.size() - fed);
            if (done <= 0)
                break;
            fed += static_cast<std::size_t>(done);
        }
        state = waitpid(child, &status, WNOHANG) == child ? ThreadState::gone : StateOf(child, sourcePath);
        int unread = -1;
        // Every record made: the whole source given, none of it left in the pipe, and the
        // converter waiting for more.
        if (state == ThreadState::readingSource && fed == source.size() && ioctl(feed, FIONREAD, &unread) == 0 && unread == 0)
            break;
        if (state == ThreadState::gone)
            break;
        struct pollfd readable = {destination[0], POLLIN, 0};
        if (state == ThreadState::waiting && poll(&readable, 1, 0) == 1)
        {
            const ssize_t got = read(destination[0], chunk, sizeof chunk);
            if (got > 0)
                received += static_cast<std::size_t>(got);
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (state != ThreadState::gone)
    {
        kill(child, state == ThreadState::readingSource ? SIGTERM : SIGKILL);
        while (waitpid(child, &status, 0) < 0 && errno == EINTR)
        {
        }
    }
    // What the program wrote before it ended is all still in the pipe.
    for (;;)
    {
        const ssize_t got = read(destination[0], chunk, sizeof chunk);
        if (got > 0)
            received += static_cast<std::size_t>(got);
        else if (got == 0 || errno != EINTR)
            break;
    }
    close(destination[0]);
    close(feed);
    ASSERT_EQ(state, ThreadState::readingSource) << "the converter never made every record";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_LE(received, output);
    EXPECT_GE(received + bound, output) << "received " << received << " of " << output << " bytes";
}
} // namespace

void RegisterInterruptionTests()
{
    testing::RegisterTest("Interruption", "KilledRunLeavesBoundUnwritten", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> testing::Test* { return new TableTest(KilledRunLeavesBoundUnwritten); });
}
