/*
 * Runs the readers of system facts and load against small trees of made-up /proc, /sys and /etc
 * files, so that the expected values are known exactly. The fixture gives each test its own root
 * folder, the test writes files below it and passes the root to the reader. A monitor keeps its
 * previous readings, so its usage figures need two refreshes with the files changed in between.
 * The last test reads the live system and looks for its own process there.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/system_info.hpp"

namespace fs = std::filesystem;
using namespace corvane::platform;

namespace {

class FakeRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep parallel runs and other tests out of this
    // tree.
    root = fs::temp_directory_path() / ("cv-sysroot-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }
  void write(const fs::path& rel, const std::string& text) {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel) << text;
  }
  fs::path root;
};

TEST_F(FakeRoot, ReadsReleaseKernelProcessorsMemoryAndAdapter) {
  write("etc/os-release", "# comment\nNAME=\"Debian GNU/Linux\"\nVERSION_ID='12'\nID=debian\n");
  write("proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
  write("proc/cpuinfo",
        "processor\t: 0\nmodel name\t:   Intel(R) Core(TM) i7-9700 CPU @ 3.00GHz  \n\n"
        "processor\t: 1\nmodel name\t: Intel(R) Core(TM) i7-9700 CPU @ 3.00GHz\n");
  write("proc/meminfo", "MemTotal:       16318480 kB\nMemFree:  100 kB\n");
  // card0 is a firmware framebuffer and does not count; connectors are not cards.
  write("sys/class/drm/card0/device/vendor", "0x1234\n");
  write("sys/class/drm/card0/device/device", "0x1111\n");
  fs::create_directories(root / "drivers/simpledrm");
  // The adapter's driver is known by the name of the folder this link points to.
  fs::create_directory_symlink(root / "drivers/simpledrm", root / "sys/class/drm/card0/device/driver");
  write("sys/class/drm/card1/device/vendor", "0x10de\n");
  // Written in upper case on purpose: the database below has 1c82, so the lookup must not depend
  // on case.
  write("sys/class/drm/card1/device/device", "0x1C82\n");
  write("sys/class/drm/card1-HDMI-A-1/status", "connected\n");
  // Device ids mean something only under their vendor: 1c82 also stands under 1002 and must not be
  // taken from there. The line with two tabs is a subsystem entry, not a device.
  write("usr/share/misc/pci.ids",
        "# pci.ids\n1002  Advanced Micro Devices, Inc. [AMD/ATI]\n\t1c82  Not this one\n"
        "10de  NVIDIA Corporation\n\t1c81  GP107 [GeForce GTX 1050]\n\t\t1043 8613  subsystem\n"
        "\t1c82  GP107 [GeForce GTX 1050 Ti]\n");

  auto f = read_system_facts(root);
  EXPECT_EQ(f.os_name, "Debian GNU/Linux");
  // VERSION_ID without its quotes, then the kernel release in brackets.
  EXPECT_EQ(f.os_version, "12 (6.1.0-18-amd64)");
  ASSERT_EQ(f.cpu_brands.size(), 2u);
  EXPECT_EQ(f.cpu_brands[0], "   Intel(R) Core(TM) i7-9700 CPU @ 3.00GHz  ");  // trimming is the caller's
  EXPECT_EQ(f.total_memory_bytes, 16318480ull * 1024);
  EXPECT_EQ(f.gpu_name, "NVIDIA Corporation GP107 [GeForce GTX 1050 Ti]");

  // Without the name database the adapter is named by its ids and driver.
  fs::remove(root / "usr/share/misc/pci.ids");
  // With the ids 0x10de and 0x1C82 and this driver link, the fallback name is in lower case and
  // without the 0x.
  fs::create_directories(root / "drivers/nouveau");
  fs::create_directory_symlink(root / "drivers/nouveau", root / "sys/class/drm/card1/device/driver");
  EXPECT_EQ(read_system_facts(root).gpu_name, "10de:1c82 (nouveau)");
}

TEST_F(FakeRoot, EmptyTreeGivesNoFacts) {
  auto f = read_system_facts(root);
  EXPECT_FALSE(f.os_name);
  EXPECT_FALSE(f.os_version);
  EXPECT_TRUE(f.cpu_brands.empty());
  // Unknown memory is reported as 0 bytes.
  EXPECT_EQ(f.total_memory_bytes, 0u);
  EXPECT_FALSE(f.gpu_name);

  // etc/os-release does not exist in this tree, so the copy under usr/lib is the one read. Without
  // a VERSION_ID the kernel release stands alone, with no brackets.
  write("usr/lib/os-release", "NAME=Arch Linux\n");  // no VERSION_ID (rolling release)
  write("proc/sys/kernel/osrelease", "6.7.1-arch1-1\n");
  f = read_system_facts(root);
  EXPECT_EQ(f.os_name, "Arch Linux");
  EXPECT_EQ(f.os_version, "6.7.1-arch1-1");
}

TEST_F(FakeRoot, MonitorMeasuresUsageBetweenRefreshes) {
  // MemFree is far below MemAvailable, so a reader that took the wrong line would fail the check
  // on available bytes.
  write("meminfo", "MemTotal: 8000000 kB\nMemFree: 1000 kB\nMemAvailable: 2000000 kB\n");
  // The first line adds up to 1000 ticks, of which 700 idle and 100 waiting for I/O count as idle.
  // The two numbered lines give the processor count.
  write("stat", "cpu  100 0 100 700 100 0 0 0 0 0\ncpu0 50 0 50 350 50 0 0 0 0 0\ncpu1 50 0 50 350 50 0 0 0 0 0\nintr 1\n");
  // A command name with blanks and brackets must not shift the fields.
  write("10/stat", "10 (corvane) S 1 10 10 0 -1 0 0 0 0 0 100 50 0 0 20 0 1 0 5 1000 250 0\n");
  write("11/stat", "11 (Web Content (x) y) S 10 10 10 0 -1 0 0 0 0 0 10 10 0 0 20 0 1 0 5 1000 100 0\n");
  // Parent 0 means no parent, so the field stays empty.
  write("12/stat", "12 (init) S 0 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 5 1000 10 0\n");
  // Folders whose name is not a number are passed over; only 10, 11 and 12 are processes.
  write("self/stat", "not a process folder\n");
  auto m = open_system_monitor(root);
  ASSERT_TRUE(m->refresh_memory());
  ASSERT_TRUE(m->refresh_cpu());
  ASSERT_TRUE(m->refresh_processes());
  EXPECT_EQ(m->memory().total_bytes, 8000000ull * 1024);
  EXPECT_EQ(m->memory().available_bytes, 2000000ull * 1024);
  EXPECT_EQ(m->logical_cpus(), 2u);
  EXPECT_EQ(m->cpu_usage_percent(), 0);  // nothing to compare with yet
  ASSERT_EQ(m->processes().size(), 3u);

  std::map<std::uint32_t, ProcessLoad> by_pid;
  for (auto& p : m->processes()) by_pid[p.pid] = p;
  EXPECT_EQ(by_pid[10].parent, 1u);
  EXPECT_EQ(by_pid[11].parent, 10u);
  EXPECT_FALSE(by_pid[12].parent);
  // The stat line gives resident memory in pages, here 100, so the expected value follows the page
  // size of the machine.
  EXPECT_EQ(by_pid[11].memory_bytes, 100u * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)));

  ::usleep(50'000);
  // The total goes from 1000 to 2000 and idle plus I/O wait from 800 to 1300, so 500 of 1000 ticks
  // were busy: 50%. Counting idle alone would give 60%.
  write("stat", "cpu  400 0 300 1100 200 0 0 0 0 0\n");  // +1000 total, +500 idle
  // User time rises from 100 to 110 ticks; process 11 keeps its old file and so must show no load.
  write("10/stat", "10 (corvane) S 1 10 10 0 -1 0 0 0 0 0 110 50 0 0 20 0 1 0 5 1000 250 0\n");
  ASSERT_TRUE(m->refresh_cpu());
  ASSERT_TRUE(m->refresh_processes());
  EXPECT_DOUBLE_EQ(m->cpu_usage_percent(), 50.0);
  by_pid.clear();
  for (auto& p : m->processes()) by_pid[p.pid] = p;
  EXPECT_GT(by_pid[10].cpu_percent, 0.0);
  EXPECT_EQ(by_pid[11].cpu_percent, 0.0);
  EXPECT_EQ(by_pid.count(11), 1u);
}

TEST_F(FakeRoot, MonitorReportsUnreadableFiles) {
  // This folder is never created, so each refresh has to report its failure.
  auto m = open_system_monitor(root / "missing");
  EXPECT_FALSE(m->refresh_memory());
  EXPECT_FALSE(m->refresh_cpu());
  EXPECT_FALSE(m->refresh_processes());
}

TEST(SystemInfo, LiveSystemFindsThisProcess) {
  auto f = read_system_facts();
  EXPECT_GT(f.total_memory_bytes, 0u);
  auto m = open_system_monitor();
  ASSERT_TRUE(m->refresh_memory());
  ASSERT_TRUE(m->refresh_cpu());
  ASSERT_TRUE(m->refresh_processes());
  EXPECT_GT(m->logical_cpus(), 0u);
  EXPECT_GT(m->memory().available_bytes, 0u);
  bool found = false;
  for (const auto& p : m->processes()) {
    if (p.pid != static_cast<std::uint32_t>(::getpid())) continue;
    found = true;
    EXPECT_EQ(p.parent, static_cast<std::uint32_t>(::getppid()));
    EXPECT_GT(p.memory_bytes, 0u);
  }
  EXPECT_TRUE(found);
}

}  // namespace
