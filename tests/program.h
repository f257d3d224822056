// Runs the program under test as a user would, from a folder of its own, and captures what it
// leaves behind. Which program runs is a setting: TARVELON_PROGRAM (its path) and
// TARVELON_LAUNCHER (words put before it, such as "wine"); TARVELON_VARIANT names the build
// (posix, dos or win32) for the few expectations that differ between builds.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

enum class Variant { posix, dos, win32 };

struct Outcome
{
    int status = -1;
    std::string output;   // standard output, byte for byte
    std::string error;    // standard error, byte for byte
    std::string terminal; // what reached the terminal, when one was given
};

Variant CurrentVariant();

// Runs the program with args in folder dir. Without withTerminal the program has no controlling
// terminal; with it, it runs on a pseudo-terminal whose output lands in Outcome::terminal.
Outcome RunProgram(const std::vector<std::string>& args, const std::string& dir, bool withTerminal = false,
                   const std::vector<std::string>& environment = {});

// A fresh empty folder under the build tree's temporary area.
std::string MakeTemporaryFolder();

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& contents);
bool FileExists(const std::string& path);

// The bytes shown with escapes and a hex dump, for messages about a mismatch.
std::string Printable(const std::string& bytes);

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
void RegisterTerminalTests();
