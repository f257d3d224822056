// The engine's rules (policy/policy.h) driven with made-up counts and times, and the reading of a
// CPU quota (platform/posix/cgroup.h) from made-up control-group folders: no clock, no thread,
// no sleep.
#include "../platform/posix/cgroup.h"
#include "../policy/policy.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
using policy::CSharing;

TEST(Policy, ProcessorsOfAQuota)
{
    const struct
    {
        std::uint64_t quota, period;
        unsigned processors;
    } rows[] = {{0, 100000, 0}, {50000, 0, 0}, {50000, 100000, 1}, {100000, 100000, 1}, {100001, 100000, 2},
                {150000, 100000, 2}, {400000, 100000, 4}, {1, 1000000, 1}, {~std::uint64_t{0}, 1, 0xFFFF}};
    for (const auto& row : rows)
        EXPECT_EQ(policy::QuotaProcessors(row.quota, row.period), row.processors) << row.quota << " / " << row.period;
}

TEST(Policy, ProcessorsOfQuotaFiles)
{
    EXPECT_EQ(policy::CpuMaxProcessors("max 100000\n"), 0u);
    EXPECT_EQ(policy::CpuMaxProcessors("50000 100000\n"), 1u);
    EXPECT_EQ(policy::CpuMaxProcessors("250000 100000\n"), 3u);
    EXPECT_EQ(policy::CpuMaxProcessors(""), 0u);
    EXPECT_EQ(policy::CpuMaxProcessors("50000"), 0u);
    EXPECT_EQ(policy::CpuMaxProcessors("99999999999999999999999 100000"), 0u);
    EXPECT_EQ(policy::CfsQuotaProcessors("-1\n", "100000\n"), 0u);
    EXPECT_EQ(policy::CfsQuotaProcessors("50000\n", "100000\n"), 1u);
    EXPECT_EQ(policy::CfsQuotaProcessors("200000\n", "100000\n"), 2u);
    EXPECT_EQ(policy::CfsQuotaProcessors("200000\n", "junk"), 0u);
}

TEST(Policy, UsableProcessorsAndParts)
{
    const struct
    {
        unsigned affinity, limit, usable, parts;
    } rows[] = {{15, 0, 15, 6}, {15, 1, 1, 1}, {15, 4, 4, 2}, {4, 0, 4, 2}, {3, 0, 3, 1},
                {2, 0, 2, 1}, {1, 0, 1, 1}, {0, 0, 1, 1}, {8, 20, 8, 6}, {7, 6, 6, 4}};
    for (const auto& row : rows)
    {
        const unsigned usable = policy::UsableProcessors(row.affinity, row.limit);
        EXPECT_EQ(usable, row.usable) << row.affinity << " processors, quota " << row.limit;
        EXPECT_EQ(policy::MostParts(usable), row.parts) << usable << " processors";
    }
}

TEST(Policy, WatchOnlyBesideAnotherProcessorAfterShortWaits)
{
    EXPECT_TRUE(policy::WatchFirst(2, true));
    EXPECT_FALSE(policy::WatchFirst(2, false));
    EXPECT_FALSE(policy::WatchFirst(1, true));
    EXPECT_TRUE(policy::ShortWait(policy::watchMicroseconds));
    EXPECT_FALSE(policy::ShortWait(policy::watchMicroseconds + 1));
}

// Two parts asked for (a test's parts=2) are shared whatever the machine.
TEST(Policy, PartsAskedForAreShared)
{
    CSharing sharing(2);
    EXPECT_EQ(sharing.Parts(), 2u);
    EXPECT_EQ(CSharing(0).Parts(), 1u);
}

// Calls in which the caller ran half the helpers' parts itself, twice running, back off for
// backOffQueries queries; one good call between them resets the count; calls that had to start
// or wake a helper do not count.
TEST(Policy, StarvedHelpersBackOff)
{
    CSharing sharing(6);
    sharing.CountCall(6, 5, 3, true); // the caller took 3 of the helpers' 5: starved
    sharing.CountCall(6, 5, 0, true); // good: the count starts again
    sharing.CountCall(6, 5, 3, true);
    sharing.CountCall(6, 5, 5, false); // a helper was asleep: says nothing
    EXPECT_EQ(sharing.Parts(), 6u);
    sharing.CountCall(6, 5, 4, true);
    for (unsigned query = 0; query < CSharing::backOffQueries; ++query)
        ASSERT_EQ(sharing.Parts(), 1u) << query;
    EXPECT_EQ(sharing.Parts(), 6u);
}

// More parts than helpers: the parts left over are the caller's, and do not count as starving.
TEST(Policy, PartsLeftOverForWantOfHelpersAreNotStarving)
{
    CSharing sharing(8);
    for (int call = 0; call < 4; ++call)
        sharing.CountCall(8, 5, 2, true); // 2 left over, all of them taken by the caller
    EXPECT_EQ(sharing.Parts(), 8u);
    sharing.CountCall(8, 5, 5, true); // 3 of the helpers' 5
    sharing.CountCall(8, 5, 7, true);
    EXPECT_EQ(sharing.Parts(), 1u);
}

// Input read when asked for that keeps the caller waiting longer than it works (a pipe fed by a
// slow decompressor) stops sharing, window by window, until the caller works longer than it waits.
TEST(Policy, InputThatBoundsTheRunStopsSharing)
{
    CSharing sharing(6);
    const auto window = [&sharing](std::uint64_t waited, std::uint64_t worked) {
        for (unsigned read = 0; read < CSharing::readWindow; ++read)
            sharing.CountRead(waited, worked);
    };
    for (unsigned read = 0; read + 1 < CSharing::readWindow; ++read)
        sharing.CountRead(300, 20);
    EXPECT_EQ(sharing.Parts(), 6u); // not a whole window yet
    sharing.CountRead(300, 20);
    EXPECT_EQ(sharing.Parts(), 1u);
    window(100, 99);
    EXPECT_EQ(sharing.Parts(), 1u);
    window(100, 100); // as long working as waiting: one thread no longer keeps up with time to spare
    EXPECT_EQ(sharing.Parts(), 6u);
    window(0, 50); // a pipe that is always full
    EXPECT_EQ(sharing.Parts(), 6u);
}

// A made-up /sys/fs/cgroup and /proc/self/cgroup.
class CgroupFolder : public testing::Test
{
protected:
    void SetUp() override
    {
        const char* temporary = std::getenv("TMPDIR");
        root = std::filesystem::path(temporary != nullptr ? temporary : "/tmp") /
               ("tarvelon-cgroup-" + std::to_string(::getpid()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    void Put(const std::string& path, const std::string& text)
    {
        const std::filesystem::path file = root / path;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    unsigned Processors(const std::string& membership)
    {
        Put("membership", membership);
        return os::CgroupProcessors(root.c_str(), (root / "membership").c_str());
    }

    std::filesystem::path root;
};

TEST_F(CgroupFolder, Version2QuotaOfTheGroupOrAGroupAboveIt)
{
    Put("app/cpu.max", "max 100000\n");
    Put("app/job/cpu.max", "150000 100000\n");
    EXPECT_EQ(Processors("0::/app/job\n"), 2u);
    Put("app/cpu.max", "50000 100000\n");
    EXPECT_EQ(Processors("0::/app/job\n"), 1u);
    Put("app/cpu.max", "max 100000\n");
    Put("app/job/cpu.max", "max 100000\n");
    EXPECT_EQ(Processors("0::/app/job\n"), 0u);
}

TEST_F(CgroupFolder, Version2BesideVersion1UnderUnified)
{
    Put("unified/app/cpu.max", "300000 100000\n");
    EXPECT_EQ(Processors("1:name=systemd:/\n0::/app\n"), 3u);
}

TEST_F(CgroupFolder, Version1QuotaUnderItsControllers)
{
    Put("cpu,cpuacct/cpu.cfs_quota_us", "-1\n");
    Put("cpu,cpuacct/cpu.cfs_period_us", "100000\n");
    Put("cpu,cpuacct/batch/cpu.cfs_quota_us", "50000\n");
    Put("cpu,cpuacct/batch/cpu.cfs_period_us", "100000\n");
    Put("memory/batch/cpu.cfs_quota_us", "1000\n"); // not a cpu hierarchy
    Put("memory/batch/cpu.cfs_period_us", "100000\n");
    EXPECT_EQ(Processors("4:memory:/batch\n2:cpu,cpuacct:/batch\n0::/\n"), 1u);
    EXPECT_EQ(Processors("4:memory:/batch\n2:cpuacct,cpu:/\n"), 0u);
}

// A container sees its own group as the root of its hierarchy, under the host's name for it.
TEST_F(CgroupFolder, AGroupNotFoundIsLookedForAbove)
{
    Put("cpu/cpu.cfs_quota_us", "250000\n");
    Put("cpu/cpu.cfs_period_us", "100000\n");
    EXPECT_EQ(Processors("1:cpu:/docker/0123abcd\n"), 3u);
}

TEST_F(CgroupFolder, NoFilesNoLimit)
{
    EXPECT_EQ(Processors("0::/\n"), 0u);
    EXPECT_EQ(Processors("garbage"), 0u);
    EXPECT_EQ(Processors(""), 0u);
    EXPECT_EQ(os::CgroupProcessors(root.c_str(), (root / "missing").c_str()), 0u);
}
} // namespace
