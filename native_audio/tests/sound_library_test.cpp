#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "native_audio/file_name.hpp"
#include "native_audio/sound_library.hpp"
#include "native_audio/tests/pulse_fixture.hpp"

using namespace corvane;
using namespace corvane::native_audio;
namespace fs = std::filesystem;
using corvane::native_audio::testing::TempDir;

namespace {


// Sets or clears environment variables for one test and restores them afterwards.
class EnvGuard {
 public:
  void set(const char* name, const std::optional<std::string>& value) {
    // Saved on the first call for a name, so setting it twice still restores the value from before
    // the test. A variable that was absent is kept as nullopt and unset again at the end.
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~EnvGuard() {
    for (auto& [k, v] : saved_) {
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
      else ::unsetenv(k.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// Checks the order of the candidates: app local data, executable folder, LOCALAPPDATA, APPDATA,
// HOME, and at last a folder relative to the working directory. Each case blocks some of them and
// names the one that must win.
TEST(SoundLibraryDir, FirstWritableCandidateWins) {
  TempDir tmp;
  // A regular file in place of a parent folder makes a candidate unwritable, also for root.
  fs::path blocked = tmp.path / "blocked";
  std::ofstream(blocked) << "x";
  fs::path good = tmp.path / "good";
  // The values index both the writable flags and the expected paths below, so the three orders
  // must agree. None has no flag, just the relative path at index 5.
  enum Slot { Local, Exe, LocalAppData, AppData, Home, None };
  struct Case {
    const char* name;
    std::vector<bool> writable;  // app local data, executable, LOCALAPPDATA, APPDATA, HOME
    Slot expected;
  } cases[] = {
      {"all writable", {true, true, true, true, true}, Local},
      {"local data blocked", {false, true, true, true, true}, Exe},
      {"only APPDATA", {false, false, false, true, false}, AppData},
      {"only HOME", {false, false, false, false, true}, Home},
      {"none", {false, false, false, false, false}, None},
  };
  auto cwd = fs::current_path();
  for (const auto& c : cases) {
    // For "only APPDATA", slot 3 becomes good/3 and the others blocked/0, blocked/1 and so on,
    // which cannot be created because blocked is a file.
    auto base = [&](int slot) { return (c.writable[slot] ? good : blocked) / std::to_string(slot); };
    // Lives for one round of the loop, so each case starts from the real environment.
    EnvGuard env;
    env.set("LOCALAPPDATA", base(2).string());
    env.set("APPDATA", base(3).string());
    env.set("HOME", base(4).string());
    SoundLibraryRoots roots{base(0), base(1)};
    fs::path expected[] = {base(0) / "CorvaneSounds", base(1) / "CorvaneSounds",
                           base(2) / "Corvane" / "CorvaneSounds", base(3) / "Corvane" / "CorvaneSounds",
                           base(4) / ".corvane" / "CorvaneSounds", fs::path("CorvaneSounds")};
    // The last fallback is relative, so the working directory moves into the temporary folder to
    // keep it out of the source tree. It is restored before the checks and before tmp is removed.
    fs::current_path(tmp.path);
    auto got = sound_library_dir(roots);
    auto info = get_sound_library_runtime_info(roots);
    fs::current_path(cwd);
    EXPECT_EQ(got, expected[c.expected]) << c.name;
    EXPECT_EQ(info.resolved_path, expected[c.expected].string()) << c.name;
    // The lookup must also have created the folder. The relative result no longer resolves here,
    // as the working directory is back, so that case is checked by its full path.
    EXPECT_TRUE(fs::is_directory(c.expected == None ? tmp.path / "CorvaneSounds" : got)) << c.name;
  }
}

TEST(SoundLibraryDir, BlankOrAbsentPlacesAreSkipped) {
  TempDir tmp;
  EnvGuard env;
  // Spaces count as no value. Taken literally they would name a relative folder and win over HOME.
  env.set("LOCALAPPDATA", "   ");
  env.set("APPDATA", std::nullopt);
  env.set("HOME", (tmp.path / "home").string());
  EXPECT_EQ(sound_library_dir({}), tmp.path / "home" / ".corvane" / "CorvaneSounds");

  auto info = get_sound_library_runtime_info({std::nullopt, tmp.path / "bin"});
  // Comparing the dumped text also fixes the key order, which is not alphabetical, and requires an
  // absent root to appear as null. executableDir is the root as passed in, without the
  // CorvaneSounds part.
  EXPECT_EQ(to_json(info).dump(), R"({"resolvedPath":")" + (tmp.path / "bin" / "CorvaneSounds").string() +
                                      R"(","appLocalDataDir":null,"executableDir":")" + (tmp.path / "bin").string() + "\"}");
  auto made = get_or_create_sound_library_dir({tmp.path / "data", std::nullopt});
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, (tmp.path / "data" / "CorvaneSounds").string());
}

// A good URL comes back trimmed, with a lower-case host, spaces percent-encoded and at least "/"
// as its path. Blank input, a no-break space included, gives a different error from text that is
// no absolute URL.
TEST(SoundUrl, Normalisation) {
  struct Case {
    const char* in;
    const char* out;  // or the error text
    bool ok;
  } cases[] = {
      {"", "URL звука не указан", false},
      {" \u00a0\t", "URL звука не указан", false},
      {"/sounds/ping.mp3", "URL звука имеет некорректный формат", false},
      {"not a url", "URL звука имеет некорректный формат", false},
      {" https://Sounds.Example/ping.mp3 ", "https://sounds.example/ping.mp3", true},
      {"http://127.0.0.1:8080/a b.mp3", "http://127.0.0.1:8080/a%20b.mp3", true},
      {"http://host", "http://host/", true},
  };
  for (const auto& c : cases) {
    auto r = normalize_sound_url(c.in);
    if (c.ok) {
      ASSERT_TRUE(r) << c.in << ": " << r.error();
      EXPECT_EQ(*r, c.out);
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error(), c.out);
    }
  }
}

TEST(SoundFileName, SafeNames) {
  // Each character that is replaced becomes one underscore, so the nine here give nine and the
  // extension survives.
  EXPECT_EQ(sanitize_transfer_file_name("a/b\\c:d*e?f\"g<h>i|j.mp3"), "a_b_c_d_e_f_g_h_i_j.mp3");
  EXPECT_EQ(sanitize_transfer_file_name("tab\there\x7f.ogg"), "tab_here_.ogg");
  // U+0085 is a control character outside ASCII: it is replaced, while the Cyrillic letters and
  // the space before it stay.
  EXPECT_EQ(sanitize_transfer_file_name("Звук \u0085.wav"), "Звук _.wav");
  EXPECT_EQ(sanitize_transfer_file_name("   "), "file.bin");
  // Sanitising leaves dot names alone, so callers need is_usable_file_name as a second step to
  // refuse "." and "..". Three dots are an ordinary name.
  EXPECT_EQ(sanitize_transfer_file_name(".."), "..");
  EXPECT_FALSE(is_usable_file_name(".."));
  EXPECT_FALSE(is_usable_file_name("."));
  EXPECT_TRUE(is_usable_file_name("..."));
}

// A loopback sound server with a few behaviours picked by path.
class SoundServer {
 public:
  SoundServer() {
    srv.Get("/ping.mp3", [this](const httplib::Request& req, httplib::Response& res) {
      ++hits;
      last_auth = req.get_header_value("Authorization");
      had_auth = req.has_header("Authorization");
      res.set_content("ID3-sound-bytes", "audio/mpeg");
    });
    // The number in the path becomes the status, so /status/404 answers 404 with a body that must
    // not be saved as a sound.
    srv.Get(R"(/status/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      ++hits;
      res.status = std::stoi(req.matches[1]);
      res.set_content("error page", "text/plain");
    });
    // Promises 1000 bytes, sends 100 and drops the connection.
    srv.Get("/cut.mp3", [this](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.set_content_provider(1000, "audio/mpeg", [](size_t offset, size_t, httplib::DataSink& sink) {
        // The second call comes with offset 100 and returns false, which ends the response 900
        // bytes short.
        if (offset > 0) return false;
        sink.write(std::string(100, 'a').data(), 100);
        return true;
      });
    });
    // Sends a little and then nothing until the test ends.
    srv.Get("/stall.mp3", [this](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.set_content_provider(1000, "audio/mpeg", [this](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset == 0) {
          sink.write(std::string(100, 'a').data(), 100);
          return true;
        }
        while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return false;
      });
    });
    srv.Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("ftp://127.0.0.1/x.mp3"); });
    // Binding first lets the system pick a free port, known before the thread starts; the
    // constructor then waits until the server runs, so tests can send requests at once.
    port = srv.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { srv.listen_after_bind(); });
    while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~SoundServer() {
    // Must come before the stop and join: a /stall.mp3 handler loops until this flag is set, and
    // the join would wait for it.
    stopping = true;
    srv.stop();
    thread.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

  httplib::Server srv;
  int port = 0;
  std::thread thread;
  std::atomic<int> hits{0};
  std::atomic<bool> stopping{false};
  // Written by the handler of /ping.mp3 and overwritten by each request to it, so read it after
  // the download has returned.
  std::string last_auth;
  bool had_auth = false;
};

std::vector<std::string> folder_names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so sorting makes the lists comparable. Folders and
  // leftover partial files show up too.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SoundDownload, SavesOnceAndSendsTheTrimmedToken) {
  SoundServer server;
  TempDir lib;
  auto r = sync_sound_file_to_library(lib.path, server.url("/ping.mp3"), "  ping.mp3 ", std::string("  tok en  "));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (lib.path / "ping.mp3").string());
  EXPECT_EQ(read_file(*r), "ID3-sound-bytes");
  // The outer spaces of the token are cut, the inner one stays.
  EXPECT_EQ(server.last_auth, "Bearer tok en");
  // Already there: answered without asking the server again, even with another URL.
  auto again = sync_sound_file_to_library(lib.path, server.url("/status/500"), "ping.mp3", std::nullopt);
  ASSERT_TRUE(again) << again.error();
  // A second request would have raised this to 2, and /status/500 would have failed the download.
  EXPECT_EQ(server.hits, 1);

  // A blank token sends no header; a replaced name is the one stored and found later.
  auto odd = sync_sound_file_to_library(lib.path, server.url("/ping.mp3"), "a:b?.mp3", std::string(" \t "));
  ASSERT_TRUE(odd) << odd.error();
  // The first download set this to true, so false shows that a new request came without the
  // header.
  EXPECT_FALSE(server.had_auth);
  EXPECT_EQ(*odd, (lib.path / "a_b_.mp3").string());
  auto blank = sync_sound_file_to_library(lib.path, server.url("/ping.mp3"), "  ", std::nullopt);
  ASSERT_TRUE(blank) << blank.error();
  EXPECT_EQ(fs::path(*blank).filename(), "file.bin");
  EXPECT_EQ(folder_names(lib.path), (std::vector<std::string>{"a_b_.mp3", "file.bin", "ping.mp3"}));
}

// Runs each way a download can fail here against the same folder and checks the error and that
// nothing was added. Messages are compared by their start, since some go on with details from the
// network or the file system.
TEST(SoundDownload, FailuresLeaveNoFile) {
  SoundServer server;
  TempDir lib;
  fs::create_directory(lib.path / "dir.mp3");
  struct Case {
    // Owning strings, because server.url() returns temporaries that a const char* would outlive.
    std::string url;
    std::string name;
    std::optional<std::string> token;
    std::string error_start;
  } cases[] = {
      {server.url("/status/404"), "a.mp3", std::nullopt, "Сервер вернул ошибку при скачивании звука: 404 Not Found"},
      {server.url("/status/304"), "a.mp3", std::nullopt, "Сервер вернул ошибку при скачивании звука: 304 Not Modified"},
      {server.url("/status/599"), "a.mp3", std::nullopt, "Сервер вернул ошибку при скачивании звука: 599 <unknown status code>"},
      {server.url("/cut.mp3"), "a.mp3", std::nullopt, "Не удалось прочитать звук: "},
      {server.url("/stall.mp3"), "a.mp3", std::nullopt, "Не удалось прочитать звук: "},
      {"http://127.0.0.1:1/ping.mp3", "a.mp3", std::nullopt, "Не удалось скачать звук: "},
      {server.url("/to-ftp"), "a.mp3", std::nullopt, "Не удалось скачать звук: "},
      {"file:///etc/hostname", "a.mp3", std::nullopt, "Не удалось скачать звук: "},
      {server.url("/ping.mp3"), "a.mp3", std::string("tok\r\nX-Injected: 1"), "Не удалось скачать звук: "},
      {server.url("/ping.mp3"), "..", std::nullopt, "Имя файла звука не указано"},
      {server.url("/ping.mp3"), ".", std::nullopt, "Имя файла звука не указано"},
      // A folder under the name is not a sound; writing over it fails and leaves it alone.
      {server.url("/ping.mp3"), "dir.mp3", std::nullopt, "Не удалось сохранить звук локально: "},
      {"sounds/a.mp3", "a.mp3", std::nullopt, "URL звука имеет некорректный формат"},
  };
  for (const auto& c : cases) {
    // /stall.mp3 sends nothing more while the server lives, so the download has to give up by
    // itself; the short 700 ms keeps that case quick.
    auto r = sync_sound_file_to_library(lib.path, c.url, c.name, c.token, SoundDownloadOptions{std::chrono::milliseconds(700)});
    ASSERT_FALSE(r) << c.url;
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << c.url << ": " << r.error();
    // The folder made above is the one entry allowed, so a partial file under any name fails the
    // case.
    EXPECT_EQ(folder_names(lib.path), std::vector<std::string>{"dir.mp3"}) << c.url;
  }
  // Nothing of the failed attempts blocks a later good download.
  EXPECT_TRUE(sync_sound_file_to_library(lib.path, server.url("/ping.mp3"), "a.mp3", std::nullopt));
}

TEST(SoundDownload, TwoDownloadsOfOneNameAtOnceLeaveOneWholeFile) {
  httplib::Server srv;
  const std::string body(200000, 's');
  srv.Get("/slow.ogg", [&](const httplib::Request&, httplib::Response& res) {
    // Holds each answer back so that the two downloads overlap instead of the second finding a
    // finished file.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    res.set_content(body, "audio/ogg");
  });
  int port = srv.bind_to_any_port("127.0.0.1");
  std::thread t([&] { srv.listen_after_bind(); });
  while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  TempDir lib;
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/slow.ogg";
  // launch::async forces real threads; a deferred call would run inside get(), one after the
  // other.
  auto a = std::async(std::launch::async, [&] { return sync_sound_file_to_library(lib.path, url, "slow.ogg", std::nullopt); });
  auto b = std::async(std::launch::async, [&] { return sync_sound_file_to_library(lib.path, url, "slow.ogg", std::nullopt); });
  auto ra = a.get(), rb = b.get();
  // Stopped and joined before the assertions, because an early return with a joinable std::thread
  // would terminate the process.
  srv.stop();
  t.join();
  ASSERT_TRUE(ra) << ra.error();
  ASSERT_TRUE(rb) << rb.error();
  // Both callers get the same path and one complete file of 200000 bytes. Requests are not
  // counted, so sharing one download or making two would both pass.
  EXPECT_EQ(*ra, *rb);
  EXPECT_EQ(read_file(*ra), body);
  EXPECT_EQ(folder_names(lib.path), std::vector<std::string>{"slow.ogg"});
}

TEST(SoundDownload, TokenStaysWithTheFirstHostOnRedirect) {
  SoundServer other;
  httplib::Server first;
  std::string seen_first;
  first.Get("/same", [&](const httplib::Request& req, httplib::Response& res) {
    seen_first = req.get_header_value("Authorization");
    res.set_redirect("/ping-local");
  });
  first.Get("/ping-local", [&](const httplib::Request& req, httplib::Response& res) {
    // Echoes the received header as the sound, so the saved file shows what arrived after the
    // redirect.
    res.set_content(req.get_header_value("Authorization"), "audio/mpeg");
  });
  first.Get("/away", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(other.url("/ping.mp3")); });
  int port = first.bind_to_any_port("127.0.0.1");
  std::thread t([&] { first.listen_after_bind(); });
  while (!first.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  TempDir lib;
  std::string base = "http://127.0.0.1:" + std::to_string(port);

  auto same = sync_sound_file_to_library(lib.path, base + "/same", "same.mp3", std::string("secret"));
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(read_file(*same), "Bearer secret");

  auto away = sync_sound_file_to_library(lib.path, base + "/away", "away.mp3", std::string("secret"));
  ASSERT_TRUE(away) << away.error();
  // Proves that the redirect was followed; had_auth starts as false and would pass the next check
  // without any request.
  EXPECT_EQ(other.hits, 1);
  EXPECT_FALSE(other.had_auth) << other.last_auth;
  first.stop();
  t.join();
}

}  // namespace
