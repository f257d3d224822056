// Starting the program under test and capturing its output.
#include "program.h"

#include <cerrno>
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
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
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

[[noreturn]] void StartChild(const std::vector<std::string>& args, const std::string& dir,
                             const std::vector<std::string>& environment, bool withTerminal)
{
    if (chdir(dir.c_str()) != 0)
        _exit(127);
    const int input = open("/dev/null", O_RDONLY);
    const int output = open(outputFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int error = open(errorFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (input < 0 || output < 0 || error < 0)
        _exit(127);
    if (withTerminal)
        dup(0); // keeps the terminal open, so the parent reads until the program has ended
    dup2(input, 0);
    dup2(output, 1);
    dup2(error, 2);
    if (!withTerminal)
        setsid(); // no controlling terminal: the console output has nowhere to go
    for (const std::string& setting : environment)
        putenv(const_cast<char*>(setting.c_str()));
    std::vector<std::string> words = Words(std::getenv("TARVELON_LAUNCHER"));
    const char* program = std::getenv("TARVELON_PROGRAM");
    words.push_back(program ? program : "tarvelon");
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}
} // namespace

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

Outcome RunProgram(const std::vector<std::string>& args, const std::string& dir, bool withTerminal,
                   const std::vector<std::string>& environment)
{
    Outcome outcome;
    int master = -1;
    pid_t child;
    if (withTerminal)
    {
        struct termios settings;
        std::memset(&settings, 0, sizeof settings);
        cfmakeraw(&settings);
        settings.c_oflag |= OPOST | ONLCR;
        child = forkpty(&master, nullptr, &settings, nullptr);
    }
    else
        child = fork();
    if (child < 0)
        throw std::runtime_error("cannot start the program");
    if (child == 0)
        StartChild(args, dir, environment, withTerminal);
    if (withTerminal)
    {
        char buffer[256];
        for (;;)
        {
            const ssize_t got = read(master, buffer, sizeof buffer);
            if (got > 0)
                outcome.terminal.append(buffer, static_cast<std::size_t>(got));
            else if (got < 0 && errno == EINTR)
                continue;
            else
                break; // EIO once the child has gone
        }
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    if (master >= 0)
        close(master);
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
        WriteFile(folder + "/" + run.name + "/" + outputFile, "");
        WriteFile(folder + "/" + run.name + "/" + errorFile, "");
        std::string list = std::string(program ? program : "tarvelon") + '\0';
        for (const std::string& arg : run.args)
            list += arg + '\0';
        WriteFile(folder + "/" + run.name + ".args", list);
    }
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
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

std::string MakeTemporaryFolder()
{
    const char* base = std::getenv("TARVELON_TEST_TMP");
    std::string pattern = std::string(base ? base : "/tmp") + "/tarvelon-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder");
    return pattern;
}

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
