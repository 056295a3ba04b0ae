/*
 * Checks what a process learns about itself and what a spawned child receives. The spawn test lets
 * a shell script write its arguments, a mark for a leaked descriptor and one environment variable
 * to a temporary file, then compares that file exactly. The last test checks the error text for a
 * missing program.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/spawn_cases.hpp"
#include "platform/testing/x11_test_window.hpp"

extern std::vector<std::string> g_test_args;

namespace fs = std::filesystem;
using namespace corvane::platform;

namespace {

using corvane::platform::testing::slurp;

TEST(Process, ExecutableAndArgumentsOfThisProcess) {
  auto exe = current_executable();
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_EQ(exe->filename(), "platform_tests");
  EXPECT_EQ(current_arguments(), g_test_args);
}

TEST(Process, SpawnPassesArgumentsVerbatimAndOnlyStandardStreams) {
  auto out = fs::temp_directory_path() / ("cv-spawn-" + std::to_string(::getpid()));
  fs::remove(out);
  // A descriptor left open without close-on-exec must not reach the child.
  int leaked = ::open("/dev/null", O_RDONLY);
  // dup2 leaves close-on-exec off on the copy, and the fixed number 57 is what the script looks
  // for.
  ASSERT_GE(::dup2(leaked, 57), 0);
  // With sh -c the first argument after the script becomes $0, here the output file; the rest
  // become "$@".
  std::vector<std::string> args = {"-c",
                                   "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$0\"; "
                                   "[ -e /proc/self/fd/57 ] && echo leaked >> \"$0\"; echo \"env=$CV_SPAWN_MARK\" >> \"$0\"",
                                   out.string()};
  for (const auto& a : corvane::platform::testing::verbatim_arguments()) args.push_back(a);
  auto pid = spawn_detached("/bin/sh", args, {.extra_env = {{"CV_SPAWN_MARK", "yes"}}});
  ::close(57);
  ::close(leaked);
  ASSERT_TRUE(pid) << pid.error();
  // The env= line is written last, so once it shows, the lines before it are there too.
  ASSERT_TRUE(corvane::platform::testing::eventually([&] { return slurp(out).find("env=") != std::string::npos; }));
  EXPECT_EQ(slurp(out), corvane::platform::testing::bracketed_lines(corvane::platform::testing::verbatim_arguments()) + "env=yes\n");
  fs::remove(out);
}

TEST(Process, SpawnOfMissingProgramFails) {
  auto r = spawn_detached("/nonexistent/corvane-test-program", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory");
}

}  // namespace
