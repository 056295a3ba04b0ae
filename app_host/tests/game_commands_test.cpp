/*
 * Sends game commands to the dispatcher by name and compares the answers, error messages included,
 * word for word. A shared helper builds each invocation, checks that the dispatcher takes it and
 * waits for the reply. The scan test creates a small game folder, starts a scan and polls with the
 * returned id until the state changes. The other tests cover accepted argument shapes and input
 * that is answered with null rather than an error.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app_host/dispatcher.hpp"
#include "app_host/tests/test_calls.hpp"

using namespace corvane;
using namespace corvane::app_host;
using namespace corvane::app_host::testing;

namespace {

// EXPECT is used because ASSERT cannot return from a function with a result; an unknown command is
// reported by name and the wait still follows.
Answered call(const std::string& cmd, const Json& args) {
  auto [inv, fut] = make_call(cmd, args);
  EXPECT_TRUE(invoke_handler(inv)) << cmd;
  return wait(fut, std::chrono::seconds(20));
}

}  // namespace

TEST(GameCommands, ScanThroughTheDispatcher) {
  // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/cv_gamecmd_XXXXXX";
  std::filesystem::path root = ::mkdtemp(tmpl);
  std::filesystem::create_directories(root / "Hades");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // scan starts.
  std::ofstream(root / "Hades" / "Hades.exe") << "x";

  auto start = call("game_library_start_scan", {{"rootPaths", {root.string()}}});
  ASSERT_TRUE(start.ok) << start.text;
  auto status = Json::parse(start.text);
  // Compared as raw text because parsing would hide the key order: `scanId` has to come first.
  EXPECT_EQ(start.text.substr(0, 10), R"({"scanId":)");
  EXPECT_EQ(status["state"], "running");
  const std::string id = status["scanId"];

  // At most 500 pauses of 10 ms, about five seconds; a scan still running after that fails the
  // state check below.
  for (int i = 0; i < 500 && status["state"] == "running"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto a = call("game_library_get_scan_status", {{"scanId", id}});
    ASSERT_TRUE(a.ok);
    status = Json::parse(a.text);
  }
  EXPECT_EQ(status["state"], "completed");
  EXPECT_EQ(status["candidates"][0]["displayNameGuess"], "Hades");
  EXPECT_EQ(status["error"], nullptr);

  // The wrong type and the missing key are refused while arguments are read, and the message names
  // the argument. The blank path and the unknown scan id are well formed, so the command itself
  // refuses them.
  struct Case {
    const char* cmd;
    Json args;
    std::string error;
  } errors[] = {
      {"game_library_start_scan", {{"rootPaths", "x"}},
       "invalid args `rootPaths` for command `game_library_start_scan`: invalid type: string \"x\", expected a sequence"},
      {"game_library_start_scan", {{"rootPaths", {"  "}}}, "Выберите хотя бы одну существующую папку для скана."},
      {"game_library_get_scan_status", Json::object(),
       "invalid args `scanId` for command `game_library_get_scan_status`: command game_library_get_scan_status missing "
       "required key scanId"},
      {"game_library_cancel_scan", {{"scanId", "scan-0"}}, "Задача скана не найдена."},
  };
  for (const auto& e : errors) {
    auto a = call(e.cmd, e.args);
    EXPECT_FALSE(a.ok) << e.cmd;
    EXPECT_EQ(a.text, e.error);
  }
  std::filesystem::remove_all(root);
}

TEST(GameCommands, TrackedGamesArgumentForms) {
  // A game may be a three-element array or an object. The object may leave out its third field,
  // while the array below with two elements is refused.
  auto none = call("game_library_check_tracked_games",
                   Json::parse(R"({"games":[["a","no-such-game.exe",null],{"localId":"b","trackingExeName":"x.exe"}]})"));
  EXPECT_TRUE(none.ok);
  EXPECT_EQ(none.text, "[]");

  auto short_array = call("game_library_check_tracked_games", Json::parse(R"({"games":[["a","x.exe"]]})"));
  EXPECT_EQ(short_array.text,
            "invalid args `games` for command `game_library_check_tracked_games`: invalid length 2, expected struct "
            "TrackedGameProcess with 3 elements");
  auto missing = call("game_library_check_tracked_games", Json::parse(R"({"games":[{"trackingExeName":"x.exe"}]})"));
  EXPECT_EQ(missing.text,
            "invalid args `games` for command `game_library_check_tracked_games`: missing field `localId`");

  // The result depends on the machine, so either boolean passes; the unknown argument is ignored.
  auto bdo = call("is_bdo_process_running", {{"ignored", 1}});
  EXPECT_TRUE(bdo.ok);
  EXPECT_TRUE(bdo.text == "false" || bdo.text == "true");
}

TEST(GameCommands, GameCardCommandsRunAsTasks) {
  // A query or address that cannot be used is a successful null; only a wrong type, as in the last
  // call, is an error.
  auto short_query = call("game_library_resolve_igromania_game", {{"query", " x "}});
  EXPECT_TRUE(short_query.ok);
  EXPECT_EQ(short_query.text, "null");

  auto foreign = call("game_library_parse_igromania_card", {{"url", "https://example.org/game/1"}});
  EXPECT_TRUE(foreign.ok);
  EXPECT_EQ(foreign.text, "null");

  auto bad = call("game_library_parse_igromania_card", {{"url", 5}});
  EXPECT_EQ(bad.text,
            "invalid args `url` for command `game_library_parse_igromania_card`: invalid type: integer `5`, expected a "
            "string");
}
