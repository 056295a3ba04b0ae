/*
 * Calls host commands through the dispatcher with JSON text and checks the replies, using a fake
 * application where windows are involved. Refused arguments must leave the windows untouched,
 * while accepted ones change every window. The load snapshot is asked for twice because its state
 * carries over between calls. The last test builds invocations by hand to learn which thread
 * answers.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app_host/dispatcher.hpp"
#include "app_host/tests/test_calls.hpp"
#include "shell/testing/fake_app.hpp"

using namespace corvane;
using namespace corvane::app_host;
using corvane::shell::testing::FakeApp;

namespace {

using corvane::app_host::testing::Answered;

// The application is optional: the system information and load commands are called without one.
Answered call(const std::string& cmd, const char* args, shell::AppHandle app = nullptr) {
  return corvane::app_host::testing::call_host(cmd, args, std::move(app));
}

TEST(HostCommands, ArgumentErrors) {
  // No value is converted to the expected type: the string "true", the number 1 and null are all
  // refused as booleans, each with its own wording, and a missing key has a message different from
  // null.
  struct Case {
    const char* cmd;
    const char* args;
    const char* error;
  } cases[] = {
      {"set_windows_always_on_top", "{}",
       "invalid args `enabled` for command `set_windows_always_on_top`: command set_windows_always_on_top missing required key enabled"},
      {"set_windows_always_on_top", R"({"enabled":"true"})",
       "invalid args `enabled` for command `set_windows_always_on_top`: invalid type: string \"true\", expected a boolean"},
      {"set_windows_always_on_top", R"({"enabled":1})",
       "invalid args `enabled` for command `set_windows_always_on_top`: invalid type: integer `1`, expected a boolean"},
      {"set_windows_always_on_top", R"({"enabled":null})",
       "invalid args `enabled` for command `set_windows_always_on_top`: invalid type: null, expected a boolean"},
      {"set_windows_idle_power_behavior", "{}",
       "invalid args `behavior` for command `set_windows_idle_power_behavior`: command set_windows_idle_power_behavior missing required key behavior"},
      {"set_windows_idle_power_behavior", R"({"behavior":2})",
       "invalid args `behavior` for command `set_windows_idle_power_behavior`: invalid type: integer `2`, expected a string"},
  };
  auto app = std::make_shared<FakeApp>();
  auto main = app->add_window("main");
  for (const auto& c : cases) {
    auto a = call(c.cmd, c.args, app);
    EXPECT_FALSE(a.ok) << c.cmd << " " << c.args;
    EXPECT_EQ(a.text, c.error);
  }
  // The refused calls, made with a real window entry present, never reached it.
  EXPECT_FALSE(main->on_top);
}

TEST(HostCommands, AlwaysOnTopAndIdleBehaviourAnswerNull) {
  auto app = std::make_shared<FakeApp>();
  auto main = app->add_window("main");
  auto dm = app->add_window("dm-window");
  // The unknown key `extra` is ignored, and both windows change, not just the main one.
  auto a = call("set_windows_always_on_top", R"({"enabled":true,"extra":1})", app);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.text, "null");
  EXPECT_TRUE(main->on_top && dm->on_top);
  EXPECT_EQ(call("set_windows_always_on_top", R"({"enabled":false})", app).text, "null");
  EXPECT_FALSE(main->on_top || dm->on_top);
  // Off asks the power service nothing.
  a = call("set_windows_idle_power_behavior", R"({"behavior":"disabled"})", app);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.text, "null");
}

TEST(HostCommands, SystemInfoAndLoadSnapshot) {
  auto info = call("get_client_system_info", "{}");
  ASSERT_TRUE(info.ok);
  auto j = Json::parse(info.text);
  // Exactly the five fields checked below, so adding one to the answer means changing this test.
  EXPECT_EQ(j.size(), 5u);
  // A parsed negative number or fraction would not count as unsigned, so this asks for whole
  // gigabytes.
  EXPECT_TRUE(j["ram_gb"].is_number_unsigned());
  EXPECT_TRUE(j["os_name"].is_string() && j["cpu_name"].is_string() && j["gpu_name"].is_string() &&
              j["os_version"].is_string());

  auto first = call("get_client_runtime_load_snapshot", "{}");
  ASSERT_TRUE(first.ok) << first.text;
  auto s = Json::parse(first.text);
  // Processor usage is a difference between two samples, so the first answer has none and reports
  // "warming" with null percentages. Memory needs only one reading and is present at once.
  EXPECT_EQ(s["load_tier"], "warming");
  // The counter outlives a single call, so this expects that nothing earlier in the same process
  // has taken a snapshot.
  EXPECT_EQ(s["revision"], 1);
  EXPECT_TRUE(s["app_cpu_percent"].is_null());
  EXPECT_TRUE(s["system_cpu_percent"].is_null());
  EXPECT_TRUE(s["app_ram_mb"].is_number());
  EXPECT_TRUE(s["system_ram_percent"].is_number());
  EXPECT_TRUE(s["system_ram_free_mb"].is_number());
  EXPECT_TRUE(s["sampled_at"].is_string());
  auto second = Json::parse(call("get_client_runtime_load_snapshot", "{}").text);
  EXPECT_EQ(second["revision"], 2);
  EXPECT_NE(second["load_tier"], "warming");
  EXPECT_TRUE(second["system_cpu_percent"].is_number());
  EXPECT_TRUE(second["app_cpu_percent"].is_number());
}

// Bodies whose time grows with a file's size, or that wait on the sound server, answer from a
// worker: the thread delivering the calls (the UI thread in the host) is never held by them.
TEST(HostCommands, FileSizedBodiesAnswerOffTheDeliveringThread) {
  char tmpl[] = "/tmp/cv-host-worker-XXXXXX";
  std::filesystem::path dir = ::mkdtemp(tmpl);
  std::ofstream(dir / "a.bin", std::ios::binary) << "abc";
  const std::string file = (dir / "a.bin").string();
  // The saved copy goes into the same temporary directory, so the removal at the end covers it
  // too.
  struct Case {
    const char* cmd;
    Json args;
  } cases[] = {
      {"read_local_file_bytes_for_transfer", {{"path", file}}},
      {"save_file_bytes_to_transfer_dir", {{"dirPath", dir.string()}, {"fileName", "b.bin"}, {"bytes", {1, 2, 3}}}},
      {"compute_file_sha1", {{"path", file}}},
      {"list_native_audio_devices", Json::object()},
  };
  for (auto& c : cases) {
    // Shared because std::function needs copyable captures and a promise can only be moved. It
    // also stays alive if an answer comes after the test has given up waiting.
    auto answered = std::make_shared<std::promise<std::thread::id>>();
    shell::Invocation inv;
    inv.command = c.cmd;
    inv.args = c.args;
    // Both outcomes record the answering thread, so a machine without a sound server can still
    // pass: the test asks where the answer comes from, not what it says. A second answer would
    // throw, as a promise takes one value.
    inv.resolve = [answered](std::string) { answered->set_value(std::this_thread::get_id()); };
    inv.reject = [answered](std::string) { answered->set_value(std::this_thread::get_id()); };
    auto on = answered->get_future();
    ASSERT_TRUE(invoke_handler(inv)) << c.cmd;
    ASSERT_EQ(on.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.cmd;
    // This thread plays the part of the UI thread, so an answer given inside invoke_handler would
    // carry the same id and fail.
    EXPECT_NE(on.get(), std::this_thread::get_id()) << c.cmd << " answered on the delivering thread";
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
