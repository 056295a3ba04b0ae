/*
 * Runs the audio and sound library commands through the host's dispatcher and compares their
 * answers word for word. The first test feeds a table of arguments and needs no sound server,
 * since it judges only whether the argument reader let them pass. The second needs a reachable
 * PulseAudio server and skips itself without one; its calls build on each other, because the
 * session opened by the first is what the later ones report. The third gives the commands a fake
 * application whose folders lie in a temporary directory and downloads a file from a local HTTP
 * server.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "app_host/dispatcher.hpp"
#include "app_host/tests/test_calls.hpp"
#include "shell/testing/fake_app.hpp"

using namespace corvane;
using namespace corvane::app_host;
namespace fs = std::filesystem;

namespace {

using corvane::app_host::testing::Answered;

// The application handle matters to the sound library commands, which take their folders from it;
// the other calls leave it null.
Answered call(const std::string& cmd, const std::string& args, shell::AppHandle app = nullptr) {
  return corvane::app_host::testing::call_host(cmd, args, std::move(app), std::chrono::seconds(60));
}

// True only when pactl runs and exits with 0, so a computer without pactl counts as unreachable
// too and the test is skipped rather than failed.
bool pulse_reachable() { return std::system("pactl info >/dev/null 2>&1") == 0; }

// The table walks the edges of each kind: 0 and 255 pass as u8 while 256 and -1 do not, a whole
// number passes as f32 but a quoted one does not, and a null deviceId is accepted, so the missing
// volumePercent is what gets reported. An argument the command does not read, such as
// volumePercent for the getter, is ignored whatever its type.
TEST(AudioCommands, ArgumentEdgesUseTheReadersTexts) {
  struct Case {
    const char* cmd;
    const char* args;
    const char* error;  // nullptr: the arguments pass the reader
  } cases[] = {
      {"set_native_audio_session_volume", R"({"volumePercent":0})", nullptr},
      {"set_native_audio_session_volume", R"({"volumePercent":255})", nullptr},
      {"set_native_audio_session_volume", R"({"volumePercent":256})",
       "invalid args `volumePercent` for command `set_native_audio_session_volume`: invalid value: integer `256`, expected u8"},
      {"set_native_audio_session_volume", R"({"volumePercent":-1})",
       "invalid args `volumePercent` for command `set_native_audio_session_volume`: invalid value: integer `-1`, expected u8"},
      {"set_native_audio_session_volume", R"({"volumePercent":50.5})",
       "invalid args `volumePercent` for command `set_native_audio_session_volume`: invalid type: floating point `50.5`, expected u8"},
      {"set_native_audio_session_volume", R"({"volumePercent":"50"})",
       "invalid args `volumePercent` for command `set_native_audio_session_volume`: invalid type: string \"50\", expected u8"},
      {"set_native_audio_session_volume", R"({})",
       "invalid args `volumePercent` for command `set_native_audio_session_volume`: command set_native_audio_session_volume "
       "missing required key volumePercent"},
      {"get_native_audio_session_volume", R"({"volumePercent":"ignored"})", nullptr},
      {"ensure_native_audio_output_session", R"({"deviceId":7,"volumePercent":10})",
       "invalid args `deviceId` for command `ensure_native_audio_output_session`: invalid type: integer `7`, expected a string"},
      {"ensure_native_audio_output_session", R"({"deviceId":null})",
       "invalid args `volumePercent` for command `ensure_native_audio_output_session`: command "
       "ensure_native_audio_output_session missing required key volumePercent"},
      {"play_native_audio_output_test_tone", R"({"volumePercent":300})",
       "invalid args `volumePercent` for command `play_native_audio_output_test_tone`: invalid value: integer `300`, expected u8"},
      {"play_native_audio_output_file", R"({"volumePercent":10,"filePath":"","playbackGainFactor":1})", nullptr},
      {"play_native_audio_output_file", R"({"volumePercent":10,"filePath":"","playbackGainFactor":-2.5e-1})", nullptr},
      {"play_native_audio_output_file", R"({"volumePercent":10,"filePath":"","playbackGainFactor":"1"})",
       "invalid args `playbackGainFactor` for command `play_native_audio_output_file`: invalid type: string \"1\", expected f32"},
      {"play_native_audio_output_file", R"({"volumePercent":10,"filePath":"","playbackGainFactor":null})",
       "invalid args `playbackGainFactor` for command `play_native_audio_output_file`: invalid type: null, expected f32"},
      {"play_native_audio_output_file", R"({"volumePercent":10,"playbackGainFactor":1})",
       "invalid args `filePath` for command `play_native_audio_output_file`: command play_native_audio_output_file missing "
       "required key filePath"},
      {"sync_sound_file_to_library", R"({"fileName":"a.mp3"})",
       "invalid args `url` for command `sync_sound_file_to_library`: command sync_sound_file_to_library missing required key url"},
      {"sync_sound_file_to_library", R"({"url":"x","fileName":3})",
       "invalid args `fileName` for command `sync_sound_file_to_library`: invalid type: integer `3`, expected a string"},
      {"sync_sound_file_to_library", R"({"url":"x","fileName":"a","authToken":false})",
       "invalid args `authToken` for command `sync_sound_file_to_library`: invalid type: boolean `false`, expected a string"},
  };
  for (const auto& c : cases) {
    auto a = call(c.cmd, c.args);
    if (c.error) {
      EXPECT_FALSE(a.ok) << c.cmd << " " << c.args;
      EXPECT_EQ(a.text, c.error) << c.args;
    } else {
      // Passing the reader does not mean success: the command may still fail later, for instance
      // on the empty filePath or for want of a sound device. So only the reader's prefix is ruled
      // out, and a.ok is not looked at.
      EXPECT_FALSE(a.text.starts_with("invalid args")) << c.cmd << " " << c.args << ": " << a.text;
    }
  }
}

TEST(AudioCommands, FilePathIsLookedAtAfterTheDeviceOpened) {
  if (!pulse_reachable()) GTEST_SKIP() << "no PulseAudio server reachable (source scripts/test-env.sh to start one)";
  // The path holds two spaces and is answered as if none was given. The order shows in the next
  // call: the session is already active at 35 percent although the playback failed.
  auto a = call("play_native_audio_output_file", R"({"deviceId":null,"volumePercent":35,"filePath":"  ","playbackGainFactor":1})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "Путь к локальному аудиофайлу не указан.");
  auto v = call("get_native_audio_session_volume", "{}");
  EXPECT_TRUE(v.ok) << v.text;
  EXPECT_EQ(v.text, R"({"volumePercent":35,"sessionActive":true})");
  // 255 fits u8 and so passes the reader, but the session's volume ends at 100, and the answer
  // gives the value in force, not the one asked for.
  auto s = call("set_native_audio_session_volume", R"({"volumePercent":255})");
  EXPECT_EQ(s.text, R"({"volumePercent":100,"sessionActive":true})");
  auto list = call("list_native_audio_devices", "{}");
  ASSERT_TRUE(list.ok) << list.text;
  auto j = Json::parse(list.text);
  EXPECT_EQ(j["outputs"][0]["id"], "audiooutput:default");
}

TEST(AudioCommands, SoundLibraryThroughTheApplicationsFolders) {
  // mkdtemp writes the chosen name over the X's, so the template has to be a writable array and
  // not a literal.
  char tmpl[] = "/tmp/cv-audio-cmd-XXXXXX";
  fs::path root = ::mkdtemp(tmpl);
  auto app = std::make_shared<shell::testing::FakeApp>();
  app->app_paths.app_local_data = root / "local";
  app->app_paths.executable_dir = root / "bin";

  auto dir = call("get_or_create_sound_library_dir", "{}", app);
  // Answers are JSON text, so the expected path goes through dump() too, which adds the quotes and
  // any escapes.
  EXPECT_EQ(dir.text, Json((root / "local" / "CorvaneSounds").string()).dump());
  auto info = call("get_sound_library_runtime_info", "{}", app);
  EXPECT_EQ(info.text, Answer({{"resolvedPath", (root / "local" / "CorvaneSounds").string()},
                               {"appLocalDataDir", (root / "local").string()},
                               {"executableDir", (root / "bin").string()}})
                           .dump());

  httplib::Server srv;
  srv.Get("/s.ogg", [](const httplib::Request&, httplib::Response& res) { res.set_content("OggS", "audio/ogg"); });
  // Binding before the thread starts makes the port known for the URL below; the loop then waits
  // until the server accepts requests.
  int port = srv.bind_to_any_port("127.0.0.1");
  std::thread t([&] { srv.listen_after_bind(); });
  while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto got = call("sync_sound_file_to_library",
                  R"({"url":"http://127.0.0.1:)" + std::to_string(port) + R"(/s.ogg","fileName":"s.ogg","authToken":null})", app);
  // The server is stopped and its thread joined before the results are checked. Destroying a
  // thread that is still joinable would end the whole test program.
  srv.stop();
  t.join();
  EXPECT_TRUE(got.ok) << got.text;
  EXPECT_EQ(got.text, Json((root / "local" / "CorvaneSounds" / "s.ogg").string()).dump());
  // The answer is only a path, so the file itself is looked for as well.
  EXPECT_TRUE(fs::is_regular_file(root / "local" / "CorvaneSounds" / "s.ogg"));
  fs::remove_all(root);
}

}  // namespace
