/*
 * Follows a command from its name and JSON arguments to its answer: make_call gives the call and a
 * future, dispatching tells whether the name is known, and wait turns the future into an ok flag
 * and a text. The greeting tests and the final list check use the host's own commands, while tests
 * that need special bodies register them in a local CommandIndex. Where order or threads matter,
 * bodies share a mutex, a condition variable and flags with the test, which holds one body, looks
 * at what the others did, and then releases it. Those locals are captured by reference, so the
 * answers have to be collected before the test returns.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app_host/dispatcher.hpp"
#include "app_host/tests/test_calls.hpp"

using namespace corvane;
using namespace corvane::app_host;
using namespace corvane::app_host::testing;

namespace {

TEST(Dispatcher, GreetAndUnknownNames) {
  // Names match exactly: a different case, a trailing space, a shortened name and an empty one are
  // all refused. For those the false return is the whole result, so their futures are not read.
  struct Case {
    std::string name;
    bool handled;
  } cases[] = {{"greet", true}, {"Greet", false}, {"greet ", false}, {"gree", false}, {"", false}};
  for (const auto& c : cases) {
    auto [call, fut] = make_call(c.name, R"({"name":"Ира"})");
    EXPECT_EQ(invoke_handler(call), c.handled) << c.name;
    if (c.handled) {
      auto a = wait(fut);
      EXPECT_TRUE(a.ok);
      // rfind with position 0 is a prefix test, so the rest of the greeting stays open. The
      // leading quote is there because a successful text is JSON, here a string.
      EXPECT_EQ(a.text.rfind("\"Hello, Ира! ", 0), 0u) << a.text;
    }
  }
}

TEST(Dispatcher, GreetEmptyNameAndArgumentError) {
  auto [call, fut] = make_call("greet", R"({"name":""})");
  ASSERT_TRUE(invoke_handler(call));
  EXPECT_EQ(wait(fut).text.rfind("\"Hello, ! ", 0), 0u);

  // A known command with a bad argument still counts as handled. The return value speaks only for
  // the name; the argument error arrives through the answer with ok set to false.
  auto [call2, fut2] = make_call("greet", R"({"name":3})");
  ASSERT_TRUE(invoke_handler(call2));
  auto a = wait(fut2);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "invalid args `name` for command `greet`: invalid type: integer `3`, expected a string");
}

TEST(Dispatcher, SyncBodyAnsweringNothingAnswersNull) {
  CommandIndex idx;
  idx.add_sync("nothing", [](const CallContext&, const args::Args&) { return answer_null(); });
  auto [call, fut] = make_call("nothing");
  ASSERT_TRUE(idx.dispatch(call));
  auto a = wait(fut);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.text, "null");
}

TEST(Dispatcher, BodyErrorPassesUnchanged) {
  CommandIndex idx;
  // The error is compared bare, without quotes or a prefix, unlike a successful value, which
  // arrives as JSON.
  idx.add_sync("fails", [](const CallContext&, const args::Args&) -> Outcome {
    return std::unexpected(std::string("Не удалось открыть: нет"));
  });
  auto [call, fut] = make_call("fails");
  ASSERT_TRUE(idx.dispatch(call));
  auto a = wait(fut);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "Не удалось открыть: нет");
}

// A body over the UI thread's budget is named on standard error; a quick one and a body sent to
// the worker are not. A worker body answers with the same texts as one on the caller's thread.
TEST(Dispatcher, UiThreadCheckNamesSlowSyncBodies) {
  ::setenv("CORVANE_UI_THREAD_CHECK", "1", 1);
  CommandIndex idx;
  // One body serves all three commands, and its argument picks the outcome: a positive ms sleeps
  // and answers null, 0 throws, and a missing key leaves at CV_TRY before any sleep.
  auto sleeper = [](const CallContext&, const args::Args& a) -> Outcome {
    CV_TRY(ms, a.required<std::int64_t>("ms"));
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    if (ms == 0) throw std::runtime_error("Не удалось: нет");
    return answer_null();
  };
  idx.add_sync("held", sleeper);
  idx.add_sync("quick", sleeper);
  idx.add_sync("elsewhere", sleeper, SyncOn::Worker);
  // 80 ms is over the budget and 1 ms is under it. The same 80 ms sent to the worker must stay
  // unnamed, which shows that the thread counts as well as the duration. The last two rows check
  // that a throw and an argument error on the worker still become answers.
  struct Case {
    const char* cmd;
    const char* args;
    bool logged;
    std::string answer;
  } cases[] = {
      {"held", R"({"ms":80})", true, "null"},
      {"quick", R"({"ms":1})", false, "null"},
      {"elsewhere", R"({"ms":80})", false, "null"},
      {"elsewhere", R"({"ms":0})", false, "Не удалось: нет"},
      {"elsewhere", R"({})", false, "invalid args `ms` for command `elsewhere`: command elsewhere missing required key ms"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    // The capture opens before the dispatch and closes after the answer, once per case, so a line
    // written for one case can't be counted for the next.
    auto [call, fut] = make_call(c.cmd, c.args);
    ASSERT_TRUE(idx.dispatch(call));
    EXPECT_EQ(wait(fut).text, c.answer) << c.cmd << " " << c.args;
    std::string err = ::testing::internal::GetCapturedStderr();
    // Comparing the search result with c.logged checks both presence and absence. The measured
    // time that follows the matched words is not pinned.
    EXPECT_EQ(err.find(std::string("command `") + c.cmd + "` held the UI thread for ") != std::string::npos, c.logged)
        << c.cmd << " " << c.args << ": " << err;
  }
  ::unsetenv("CORVANE_UI_THREAD_CHECK");
}

TEST(Dispatcher, AsyncCallsMayAnswerOutOfOrder) {
  CommandIndex idx;
  std::mutex mu;
  std::condition_variable cv;
  bool release_first = false;
  // The outer lambda handles the arguments and returns a Job; the Job does the waiting. It refers
  // to mu, cv and release_first in the test's frame, so the final wait on f1 must come before they
  // go out of scope.
  idx.add_async("slow", RunsOn::Blocking, "Failed to join: ", [&](const CallContext&, const args::Args& a) {
    return std::expected<Job, std::string>([&]() -> Outcome {
      std::unique_lock lock(mu);
      // The predicate guards against spurious wakeups and lets the job pass straight through if
      // the release came before it started waiting.
      cv.wait(lock, [&] { return release_first; });
      return Answer("slow");
    });
  });
  idx.add_async("fast", RunsOn::Blocking, "Failed to join: ", [](const CallContext&, const args::Args&) {
    return std::expected<Job, std::string>([]() -> Outcome { return Answer("fast"); });
  });
  auto [c1, f1] = make_call("slow");
  auto [c2, f2] = make_call("fast");
  ASSERT_TRUE(idx.dispatch(c1));
  ASSERT_TRUE(idx.dispatch(c2));
  // This answer can come only if the blocked job does not hold up the second one. The timeout on
  // f1 then shows that the earlier call is still open.
  EXPECT_EQ(wait(f2).text, "\"fast\"");
  EXPECT_EQ(f1.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  {
    // The flag changes under the mutex, so the change can't fall between the waiter's check and
    // its sleep and lose the notification.
    std::lock_guard lock(mu);
    release_first = true;
  }
  cv.notify_all();
  EXPECT_EQ(wait(f1).text, "\"slow\"");
}

// One bridge's window commands: a position held on the pool when the detach arrives answers
// first, and the detach runs only after it; another bridge and a call without the key go on.
TEST(Dispatcher, CallsOfOneTurnKeyRunOneAfterAnotherInCallOrder) {
  CommandIndex idx;
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::vector<std::string> ran;
  bool holding = false;
  // what and held are copied because the returned lambda outlives this call's parameters; the
  // shared state stays by reference. The id is read before the lock, so a call with a bad id
  // neither waits nor adds to ran.
  auto body = [&](const char* what, bool held) {
    return [&, what, held](const CallContext&, const args::Args& a) -> Outcome {
      CV_TRY(id, a.required<std::int64_t>("bridgeId"));
      std::unique_lock lock(mu);
      if (held) {
        // Announces that the body is running. The wait that follows gives up mu, so bodies for
        // other bridges can still take the lock and record themselves.
        holding = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
      }
      ran.push_back(std::string(what) + " " + std::to_string(id));
      return Answer(what);
    };
  };
  // Both commands name the same argument as their key, so calls with an equal bridgeId share one
  // order even across different commands.
  idx.add_sync_in_turn("position", "bridgeId", body("position", true));
  idx.add_sync_in_turn("detach", "bridgeId", body("detach", false));
  auto [p1, fp1] = make_call("position", R"({"bridgeId":1})");
  auto [d1, fd1] = make_call("detach", R"({"bridgeId":1})");
  auto [d2, fd2] = make_call("detach", R"({"bridgeId":2})");
  // The id is a string here, so reading it as an integer fails. This call must answer with an
  // error while bridge 1 is still held.
  auto [bad, fbad] = make_call("detach", R"({"bridgeId":"1"})");
  ASSERT_TRUE(idx.dispatch(p1));
  {
    std::unique_lock lock(mu);
    // Waits until the position body has really started, so the detach is dispatched against a
    // running call and not just an earlier one. The ten-second limit turns a body that never
    // starts into a failure.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return holding; }));
  }
  for (auto* c : {&d1, &d2, &bad}) ASSERT_TRUE(idx.dispatch(*c));

  // Bridge 2 answers while bridge 1's position is still held.
  EXPECT_EQ(wait(fd2).text, "\"detach\"");
  EXPECT_FALSE(wait(fbad).ok);
  EXPECT_EQ(fd1.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << "the detach waits its turn";
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(wait(fp1).text, "\"position\"");
  EXPECT_EQ(wait(fd1).text, "\"detach\"");
  // ran is read without mu because the bodies push before they answer and those answers are in.
  // Bridge 2 comes first since it ran during the hold, and the bad call left no entry.
  EXPECT_EQ(ran, (std::vector<std::string>{"detach 2", "position 1", "detach 1"}));

  // Many calls of one key keep their order; the key's queue is gone once they are done.
  std::vector<std::future<Answered>> answers;
  // release is still true, so position bodies no longer stop at the wait.
  ran.clear();
  for (int i = 0; i < 20; ++i) {
    auto [c, f] = make_call(i % 2 ? "detach" : "position", Json{{"bridgeId", 9}});
    ASSERT_TRUE(idx.dispatch(c));
    // A future can only be moved. Keeping them all for later lets the twenty calls be dispatched
    // without waiting for one another: i = 0 is position, i = 1 is detach, and so on.
    answers.push_back(std::move(f));
  }
  for (auto& f : answers) wait(f);
  // The size is asserted first because the loop below indexes up to 19.
  ASSERT_EQ(ran.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(ran[i], std::string(i % 2 ? "detach" : "position") + " 9") << i;
}

TEST(Dispatcher, ThrowingBlockingBodyAnswersJoinFailure) {
  CommandIndex idx;
  idx.add_async("boom", RunsOn::Blocking, "Failed to join blocking download task: ",
                [](const CallContext&, const args::Args&) {
                  // The quotes inside the message must come back escaped within the quoted
                  // description.
                  return std::expected<Job, std::string>([]() -> Outcome { throw std::runtime_error("disk \"gone\""); });
                });
  idx.add_async("boom_silent", RunsOn::Blocking, "Не удалось дождаться поиска Игромании: ",
                [](const CallContext&, const args::Args&) {
                  // An int is not a std::exception and has no message to show, so the text must
                  // end right after "panicked".
                  return std::expected<Job, std::string>([]() -> Outcome { throw 42; });
                });
  auto [c1, f1] = make_call("boom");
  auto [c2, f2] = make_call("boom_silent");
  ASSERT_TRUE(idx.dispatch(c1));
  ASSERT_TRUE(idx.dispatch(c2));
  auto a = wait(f1);
  EXPECT_FALSE(a.ok);
  // Only the start and end are compared, which leaves the task number between them open.
  EXPECT_TRUE(a.text.starts_with("Failed to join blocking download task: task ")) << a.text;
  EXPECT_TRUE(a.text.ends_with(" panicked with message \"disk \\\"gone\\\"\"")) << a.text;
  auto b = wait(f2);
  EXPECT_TRUE(b.text.starts_with("Не удалось дождаться поиска Игромании: task ")) << b.text;
  EXPECT_TRUE(b.text.ends_with(" panicked")) << b.text;

  // The runtime goes on serving after a failed job.
  idx.add_async("ok", RunsOn::Blocking, "x", [](const CallContext&, const args::Args&) {
    return std::expected<Job, std::string>([]() -> Outcome { return Answer(true); });
  });
  auto [c3, f3] = make_call("ok");
  ASSERT_TRUE(idx.dispatch(c3));
  EXPECT_EQ(wait(f3).text, "true");
}

TEST(Dispatcher, AsyncArgumentErrorRunsNoBody) {
  CommandIndex idx;
  // Atomic because the job may write it from another thread than the one that reads it.
  std::atomic<bool> ran{false};
  idx.add_async("p2p_get_transfer_status", RunsOn::InTask, "", [&](const CallContext&, const args::Args& a)
                    -> std::expected<Job, std::string> {
    // Reading the argument in the outer lambda means a failure returns before any Job exists, so
    // ran stays false.
    CV_TRY(id, a.required<std::int64_t>("fileMessageId"));
    // id is copied because the outer lambda has returned by the time the job runs.
    return Job([&, id]() -> Outcome {
      ran = true;
      return Answer(id);
    });
  });
  auto [c1, f1] = make_call("p2p_get_transfer_status", R"({"fileMessageId":"12"})");
  ASSERT_TRUE(idx.dispatch(c1));
  auto a = wait(f1);
  EXPECT_EQ(a.text,
            "invalid args `fileMessageId` for command `p2p_get_transfer_status`: invalid type: string \"12\", "
            "expected i64");
  EXPECT_FALSE(ran);
  auto [c2, f2] = make_call("p2p_get_transfer_status", R"({"fileMessageId":-4})");
  ASSERT_TRUE(idx.dispatch(c2));
  EXPECT_EQ(wait(f2).text, "-4");
}

TEST(Dispatcher, JoinFailureDescriptions) {
  // A null exception pointer stands for cancellation; one that holds an exception gives the panic
  // wording.
  EXPECT_EQ(join_failure_description(7, nullptr), "task 7 was cancelled");
  EXPECT_EQ(join_failure_description(3, std::make_exception_ptr(std::runtime_error("x"))),
            "task 3 panicked with message \"x\"");
}

TEST(Dispatcher, IndexHoldsExactlyTheHostsCommands) {
  // The front end calls these by name; a missing registration would only show as "not found".
  const char* names[] = {
      "dm_list_local_conversations",
      "dm_list_local_messages",
      "dm_list_pending_outbox",
      "dm_increment_outbox_retry",
      "dm_create_local_outgoing",
      "dm_apply_server_send_result",
      "dm_store_incoming_message",
      "dm_apply_status_updates",
      "dm_mark_local_read",
      "dm_delete_local_conversation",
      "dm_merge_server_bootstrap",
      "dm_reset_local_data",
      "set_windows_idle_power_behavior",
      "set_windows_always_on_top",
      "get_client_system_info",
      "get_client_runtime_load_snapshot",
      "restart_current_app",
      "greet",
      "get_or_create_transfer_download_dir",
      "open_local_file_with_system",
      "open_local_folder_with_system",
      "get_local_file_metadata",
      "delete_local_file_path",
      "read_local_file_bytes_for_transfer",
      "save_file_bytes_to_transfer_dir",
      "compute_file_sha1",
      "append_client_debug_log_lines",
      "append_transfer_debug_log_lines",
      "p2p_get_advertise_address",
      "list_external_bridge_browsers",
      "list_external_bridge_windows",
      "open_external_bridge",
      "refresh_external_bridge",
      "close_external_bridge",
      "set_external_bridge_detached",
      "inspect_external_bridge_window",
      "position_external_bridge_window",
      "list_native_audio_devices",
      "get_or_create_sound_library_dir",
      "get_sound_library_runtime_info",
      "game_library_start_scan",
      "game_library_get_scan_status",
      "game_library_cancel_scan",
      "game_library_check_tracked_games",
      "is_bdo_process_running",
      "download_file_to_transfer_dir",
      "upload_local_file_to_url",
      "build_torrent_metadata_from_local_file",
      "p2p_start_or_resume_transfer",
      "p2p_pause_transfer",
      "p2p_resume_transfer",
      "p2p_forget_transfer",
      "p2p_get_transfer_status",
      "ensure_native_audio_output_session",
      "play_native_audio_output_test_tone",
      "play_native_audio_output_file",
      "get_native_audio_session_volume",
      "set_native_audio_session_volume",
      "sync_sound_file_to_library",
      "game_library_resolve_igromania_game",
      "game_library_parse_igromania_card",
  };
  for (const char* n : names) EXPECT_TRUE(command_index().contains(n)) << n;
  // The names are distinct and each is looked up above, so an equal size also rules out registered
  // commands that are not listed. Adding a command means adding its name here.
  EXPECT_EQ(command_index().size(), std::size(names));
}

}  // namespace
