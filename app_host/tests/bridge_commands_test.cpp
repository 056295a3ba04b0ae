// The bridge commands through the dispatcher: argument kinds, and a real chromium under X11 on a
// local https page, opened, found, docked, kept above, detached, inspected and closed.
#include <gtest/gtest.h>

#include <httplib.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app_host/dispatcher.hpp"
#include "app_host/tests/test_calls.hpp"
#include "external_bridge/bridge.hpp"
#include "platform/process.hpp"
#include "platform/testing/x11_test_window.hpp"
#include "shell/testing/fake_app.hpp"

using namespace corvane;
using namespace corvane::app_host;
using namespace corvane::app_host::testing;
using corvane::platform::testing::eventually;
using corvane::platform::testing::X11TestWindow;

namespace {

// Delivers one command as the page would and waits up to 30 seconds for its answer. The window
// stands for the one that asks and must be set before the invocation is handed over; commands that
// do not dock anything are called here without it.
Answered call(const std::string& cmd, const Json& args, shell::WindowHandle window = nullptr) {
  auto [inv, fut] = make_call(cmd, args);
  inv.window = std::move(window);
  EXPECT_TRUE(invoke_handler(inv)) << cmd;
  return wait(fut, std::chrono::seconds(30));
}

// A refused command answers with plain text, not JSON, so it is not parsed: the failure is
// recorded with that text and a null value is returned, which lets the test go on to its next
// checks.
Json ok_json(const Answered& a) {
  EXPECT_TRUE(a.ok) << a.text;
  return a.ok ? Json::parse(a.text) : Json();
}

}  // namespace

// Two layers answer here. Texts starting with "invalid args" come from the argument reader; the
// Russian ones come from the check of the start link, which is reached only when the arguments
// have the right types. The last case is one past the largest i32, 2147483647. None of the cases
// gets as far as starting a browser.
TEST(BridgeCommands, ArgumentKinds) {
  struct Case {
    const char* cmd;
    const char* args;
    std::string error;
  } cases[] = {
      {"position_external_bridge_window",
       R"({"bridgeId":1,"browserId":"chrome","viewportLeft":0,"viewportTop":0,"viewportWidth":100})",
       "invalid args `viewportHeight` for command `position_external_bridge_window`: command "
       "position_external_bridge_window missing required key viewportHeight"},
      {"refresh_external_bridge", R"({"bridgeId":1,"browserId":"chrome","startUrl":"https://x.org/","processId":"42"})",
       "invalid args `processId` for command `refresh_external_bridge`: invalid type: string \"42\", expected u32"},
      {"inspect_external_bridge_window", R"({"bridgeId":1,"browserId":"chrome","allowBrowserFallback":1})",
       "invalid args `allowBrowserFallback` for command `inspect_external_bridge_window`: invalid type: integer `1`, "
       "expected a boolean"},
      {"position_external_bridge_window",
       R"({"bridgeId":1,"browserId":"chrome","alwaysOnTop":"yes","viewportLeft":0,"viewportTop":0,"viewportWidth":100,"viewportHeight":100})",
       "invalid args `alwaysOnTop` for command `position_external_bridge_window`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"set_external_bridge_detached", R"({"bridgeId":1,"browserId":"chrome","processId":-1})",
       "invalid args `processId` for command `set_external_bridge_detached`: invalid value: integer `-1`, expected u32"},
      {"close_external_bridge", R"({"bridgeId":1.5})",
       "invalid args `bridgeId` for command `close_external_bridge`: invalid type: floating point `1.5`, expected i64"},
      {"open_external_bridge", R"({"bridgeId":1,"browserId":"chrome","startUrl":"http://x.org/"})",
       "Мост можно открыть только по https-ссылке"},
      {"refresh_external_bridge", R"({"bridgeId":1,"browserId":"chrome","startUrl":"x.org","processId":42})",
       "Стартовая ссылка моста должна быть корректным URL"},
      {"open_external_bridge",
       R"({"bridgeId":1,"browserId":"chrome","startUrl":"https://x.org/","viewportLeft":2147483648})",
       "invalid args `viewportLeft` for command `open_external_bridge`: invalid value: integer `2147483648`, expected "
       "i32"},
  };
  for (const auto& c : cases) {
    auto a = call(c.cmd, Json::parse(c.args));
    EXPECT_FALSE(a.ok) << c.cmd << " " << c.args;
    EXPECT_EQ(a.text, c.error) << c.cmd;
  }
  // The list has a fixed length of five whatever is installed, and the entry for the system's
  // default comes last, at index 4.
  auto browsers = ok_json(call("list_external_bridge_browsers", Json::object()));
  ASSERT_EQ(browsers.size(), 5u);
  EXPECT_EQ(browsers[4]["id"], "system");
}

// A close that waits on a window that never goes: the thread that delivered the call is free at
// once and serves the next command while the close still waits.
TEST(BridgeCommands, SlowCloseLeavesTheDeliveringThreadFree) {
  if (!platform::testing::have_display()) GTEST_SKIP() << "no X display";
  // The sleeping process merely lends its process id: the window below claims it as owner, so a
  // close by process id finds that window and no real browser is needed.
  auto owner = platform::spawn_detached("/bin/sleep", {"60"});
  ASSERT_TRUE(owner);
  // Kills the sleeping process on every way out of the test, a failed ASSERT included, since that
  // returns early.
  struct Reap {
    pid_t pid;
    ~Reap() { ::kill(pid, SIGKILL); }
  } reap{*owner};
  // This window stays open when asked to close, so the command has to wait out its whole time for
  // a confirmation that does not come.
  X11TestWindow stubborn({.title = "Stubborn bridge", .pid = static_cast<std::uint32_t>(*owner), .ignores_close = true});
  ASSERT_TRUE(stubborn.ok());

  auto [close, closing] = make_call("close_external_bridge", Json{{"bridgeId", 5}, {"processId", *owner}});
  ASSERT_TRUE(invoke_handler(close));
  using namespace std::chrono_literals;
  // Waiting zero seconds only polls the future. Had the close run on this thread, invoke_handler
  // would have come back with the answer ready, and the poll would say ready instead of timeout.
  EXPECT_EQ(closing.wait_for(0s), std::future_status::timeout) << "the close held the delivering thread";
  auto greeted = call("greet", Json{{"name", "Ира"}});
  EXPECT_TRUE(greeted.ok) << greeted.text;
  // The second poll shows that the greeting overtook the close, rather than being served after it.
  EXPECT_EQ(closing.wait_for(0s), std::future_status::timeout) << "greet waited for the close";

  // A window that stays open is still a successful answer: one request sent, none confirmed, one
  // still open. The caller has to read closedCount and not just ok.
  auto closed = ok_json(wait(closing, 30s));
  EXPECT_EQ(closed["strategy"], "captured_hwnd");
  EXPECT_EQ(closed["closedCount"], 0);
  EXPECT_EQ(closed["note"], "Отправлено WM_CLOSE: 1, подтверждённо закрыто: 0, ещё открыто: 1.");
}

// --- a real chromium ---

namespace {

// Gives the command's standard output without trailing newlines and spaces. The exit status is
// dropped, so a failed command shows itself only by an empty text, which is what the callers test
// for.
std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    while (auto n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The outer frame as the X server reports it, read without the code under test.
struct Frame {
  int left = 0, top = 0, width = 0, height = 0;
  bool above = false, exists = false;
  std::optional<std::uint32_t> decorations;  // from _MOTIF_WM_HINTS, when the window has them
  // Compares position, size, the above state and the decorations hint at once, so a single
  // equality proves that a window was left alone.
  bool operator==(const Frame&) const = default;
};

// Opens its own connection for each reading and closes it again, so nothing is cached between two
// calls. For a window that is gone the geometry reply is null, and the frame comes back with
// exists still false.
Frame read_frame(std::uint32_t w) {
  Frame f;
  auto* c = xcb_connect(nullptr, nullptr);
  auto* root = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  auto atom = [&](const char* n) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(n)), n), nullptr);
    xcb_atom_t a = r ? r->atom : 0;
    std::free(r);
    return a;
  };
  auto* geo = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
  // Under a window manager a window is often a child of its frame, and the geometry's own x and y
  // would then be relative to that parent. Translating the point (0, 0) to the root gives the
  // position on the screen.
  auto* pos = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, root->root, 0, 0), nullptr);
  if (geo && pos) {
    f.exists = true;
    f.left = pos->dst_x;
    f.top = pos->dst_y;
    f.width = geo->width;
    f.height = geo->height;
    auto* ext = xcb_get_property_reply(c, xcb_get_property(c, 0, w, atom("_NET_FRAME_EXTENTS"), XCB_ATOM_ANY, 0, 4), nullptr);
    // Four 32-bit values make 16 bytes, in the order left, right, top, bottom. With extents 5, 5,
    // 30, 5, a client area at (105, 130) of 600x400 becomes a frame at (100, 100) of 610x435. A
    // window without the property keeps its bare geometry.
    if (ext && xcb_get_property_value_length(ext) == 16) {
      auto* e = static_cast<std::uint32_t*>(xcb_get_property_value(ext));
      f.left -= e[0];
      f.top -= e[2];
      f.width += e[0] + e[1];
      f.height += e[2] + e[3];
    }
    std::free(ext);
    auto* st = xcb_get_property_reply(c, xcb_get_property(c, 0, w, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 32), nullptr);
    auto above = atom("_NET_WM_STATE_ABOVE");
    if (st) {
      auto* v = static_cast<std::uint32_t*>(xcb_get_property_value(st));
      // The property's length is in bytes and each atom takes four, hence the division. The state
      // is a list in no set order, so each entry is compared.
      for (int i = 0; i < xcb_get_property_value_length(st) / 4; ++i) f.above |= v[i] == above;
    }
    std::free(st);
    auto* mwm = xcb_get_property_reply(c, xcb_get_property(c, 0, w, atom("_MOTIF_WM_HINTS"), XCB_ATOM_ANY, 0, 5), nullptr);
    // The decorations are the third 32-bit value, so at least 12 bytes must be there before v[2]
    // may be read.
    if (mwm && xcb_get_property_value_length(mwm) >= 12) {
      auto* v = static_cast<std::uint32_t*>(xcb_get_property_value(mwm));
      // Bit 2 of the flags says whether the decorations field counts. Without it the optional
      // stays empty, which differs from a hint of 0 that asks for no frame.
      if (v[0] & 2) f.decorations = v[2];
    }
    std::free(mwm);
  }
  // xcb hands out replies allocated with malloc, and the caller frees them; free accepts the null
  // of a missing reply.
  std::free(geo);
  std::free(pos);
  xcb_disconnect(c);
  return f;
}

// Ends the test's browsers (by their own pids), then removes their folder.
struct Cleanup {
  std::vector<pid_t> pids;
  std::filesystem::path dir;
  // The browsers must be dead before the folder goes, because a running one keeps writing to its
  // profile; the pause gives them time to end. The check for p > 0 matters, as kill with 0 or a
  // negative number signals whole groups of processes. The error code keeps remove_all from
  // throwing out of a destructor.
  ~Cleanup() {
    for (auto p : pids)
      if (p > 0) ::kill(p, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

}  // namespace

TEST(BridgeCommandsX11, RealChromiumOnALocalHttpsPage) {
  if (!platform::testing::have_display()) GTEST_SKIP() << "no X display (DISPLAY is not set)";
  if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "/usr/bin/chromium is not installed";
  if (run("command -v openssl").empty()) GTEST_SKIP() << "openssl is not installed";

  char tmpl[] = "/tmp/cv_bridge_chromium_XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(tmpl);
  // Set up before anything can fail, so each later ASSERT still removes the folder. Process ids
  // are added as the browsers start. Being declared before the server, it is destroyed after it.
  Cleanup cleanup{{}, dir};
  const auto cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
  // Makes a self-signed certificate for the address the server listens on. The key is left without
  // a password, so the server can load it unattended.
  ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext "
                         "subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + cert + " >/dev/null 2>&1")
                            .c_str()),
            0);
  // The browser's flag wants the base64 text of the SHA-256 digest of the certificate's public key
  // in DER form, and this chain of commands produces it.
  const std::string spki = run("openssl x509 -in " + cert +
                               " -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64");
  ASSERT_FALSE(spki.empty());

  httplib::SSLServer server(cert.c_str(), key.c_str());
  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><title>Bridge 127.0.0.1 test page</title><body>bridge</body>", "text/html");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  // stop() ends the listening loop and only then can join() return. Leaving the thread joinable
  // would end the program when an ASSERT returns early.
  struct Serving {
    httplib::SSLServer& server;
    std::thread thread;
    ~Serving() {
      server.stop();
      thread.join();
    }
  } serving{server, std::thread([&] { server.listen_after_bind(); })};

  // The test's browser: Debian's chromium with a throw-away profile that trusts only this certificate.
  std::filesystem::create_directories(dir / "bin");
  // Chromium refuses to start as root with its sandbox on, so the flag is added only for that
  // user.
  const std::string common_flags = std::string(::geteuid() == 0 ? "--no-sandbox " : "") +
                                   "--no-first-run --no-default-browser-check --password-store=basic --disable-gpu "
                                   "--disable-background-networking --disable-component-update --log-level=3 ";
  {
    // The inner block closes the file before it is made executable and run; a script still open
    // for writing cannot be executed.
    std::ofstream s(dir / "bin" / "chromium");
    // exec replaces the shell, so the process id of the started script carries over to what it
    // launches. The bridge's own arguments follow through "$@". The certificate flag takes effect
    // only together with a user data folder.
    s << "#!/bin/sh\nexec /usr/bin/chromium " << common_flags << "--user-data-dir=" << (dir / "profile").string()
      << " --ignore-certificate-errors-spki-list=" << spki << " \"$@\"\n";
  }
  std::filesystem::permissions(dir / "bin" / "chromium", std::filesystem::perms::owner_all);
  ::setenv(external_bridge::kBrowserSearchPathVar, (dir / "bin").c_str(), 1);

  // The member's own chromium, unrelated to the bridge: it must never move or close.
  std::vector<std::string> other_args;
  for (auto flag : {"--no-first-run", "--no-default-browser-check", "--password-store=basic", "--disable-gpu"})
    other_args.emplace_back(flag);
  if (::geteuid() == 0) other_args.emplace_back("--no-sandbox");
  // A folder of its own makes this a separate browser instance. With a shared one, chromium would
  // pass the request to the instance already running, and both windows would belong to one
  // process.
  other_args.push_back("--user-data-dir=" + (dir / "other").string());
  other_args.emplace_back("--window-position=900,500");
  other_args.emplace_back("--window-size=500,400");
  other_args.emplace_back("data:text/html,<title>Unrelated notes</title>notes");
  auto other_pid = platform::spawn_detached("/usr/bin/chromium", other_args);
  ASSERT_TRUE(other_pid);
  cleanup.pids.push_back(*other_pid);

  // The client's window that asks.
  X11TestWindow main_window({.title = "Corvane main", .x = 20, .y = 20, .width = 900, .height = 700});
  ASSERT_TRUE(main_window.ok());
  // The fake window carries the real window's X id and its actual origin, because the window
  // manager may have put it elsewhere than at (20, 20). All expected positions below start from
  // this origin.
  auto caller = std::make_shared<shell::testing::FakeWindow>("main");
  caller->handle = main_window.id();
  auto [ox, oy] = main_window.origin();
  caller->bounds = shell::Rect{ox, oy, 900, 700};

  const std::string hint = "https://127.0.0.1:" + std::to_string(port) + "/";
  // The browser id is given with spaces and a capital letter, and the answer has to name it as
  // plain "chrome".
  auto opened = ok_json(call("open_external_bridge",
                             {{"bridgeId", 77}, {"browserId", " Chrome "}, {"startUrl", "https://127.0.0.1:" + std::to_string(port)},
                              {"viewportLeft", 30}, {"viewportTop", 40}, {"viewportWidth", 640}, {"viewportHeight", 480}},
                             caller));
  // Checked with ASSERT because the next line reads it as a number. The process id then goes to
  // the cleanup at once, so the browser does not outlive a failure further down.
  ASSERT_TRUE(opened["process_id"].is_number_unsigned());
  const auto pid = opened["process_id"].get<std::uint32_t>();
  cleanup.pids.push_back(static_cast<pid_t>(pid));
  EXPECT_EQ(opened["bridge_id"], 77);
  EXPECT_EQ(opened["browser_id"], "chrome");

  // Found once the page has loaded over https (its title shows the certificate was accepted).
  Json bridge_row, other_row;
  bool listed = eventually(
      [&] {
        auto list = ok_json(call("list_external_bridge_windows", {{"browserId", "chrome"}, {"domainHint", hint}}));
        // Both rows are cleared for each try, so the two windows must appear in the same listing;
        // a row from an earlier try cannot complete the pair.
        bridge_row = other_row = Json();
        for (const auto& row : list) {
          if (row["processId"] == pid && row["title"].get<std::string>().find("Bridge 127.0.0.1 test page") != std::string::npos)
            bridge_row = row;
          if (row["processId"] == *other_pid && row["title"].get<std::string>().find("Unrelated notes") != std::string::npos)
            other_row = row;
        }
        return bridge_row.is_object() && other_row.is_object();
      },
      std::chrono::seconds(40));
  ASSERT_TRUE(listed) << "bridge: " << bridge_row.dump() << " other: " << other_row.dump();
  EXPECT_EQ(bridge_row["domainMatched"], true);
  EXPECT_EQ(other_row["domainMatched"], false);
  const std::string hwnd = bridge_row["hwnd"];
  // The handle is text: its first two characters are cut and the rest is read as hexadecimal, so
  // 0x2a gives 42.
  const auto bridge_xid = static_cast<std::uint32_t>(std::stoul(hwnd.substr(2), nullptr, 16));
  const auto other_xid = static_cast<std::uint32_t>(std::stoul(other_row["hwnd"].get<std::string>().substr(2), nullptr, 16));
  // The state every later step is measured against: whatever is done to the bridge's window, this
  // frame has to stay equal.
  const Frame other_before = read_frame(other_xid);
  ASSERT_TRUE(other_before.exists);

  // Found again without a saved handle or process id: among the browser's windows only the one
  // of the bridge's site is taken.
  Json by_site = ok_json(call("position_external_bridge_window",
                              {{"bridgeId", 77}, {"browserId", "chrome"}, {"domainHint", hint}, {"viewportLeft", 10},
                               {"viewportTop", 10}, {"viewportWidth", 500}, {"viewportHeight", 400}},
                              caller));
  // Both windows belong to the same kind of browser, so the site hint alone decides. Without
  // alwaysOnTop the mode is the plain dock.
  EXPECT_EQ(by_site["selectionSource"], "browser-fallback") << by_site.dump();
  EXPECT_EQ(by_site["hwnd"], hwnd);
  EXPECT_EQ(by_site["appliedMode"], "hard-dock");
  EXPECT_EQ(read_frame(other_xid), other_before);

  // Docked over the viewport while the client's window is in front: kept above.
  ASSERT_TRUE(main_window.activate());
  Json placed = ok_json(call("position_external_bridge_window",
                             {{"bridgeId", 77}, {"browserId", "chrome"}, {"processId", pid}, {"domainHint", hint},
                              {"preferredHwnd", hwnd}, {"alwaysOnTop", true}, {"viewportLeft", 50}, {"viewportTop", 60},
                              {"viewportWidth", 600}, {"viewportHeight", 420}},
                             caller));
  EXPECT_EQ(placed["applied"], true) << placed.dump();
  EXPECT_EQ(placed["selectionSource"], "saved-hwnd");
  EXPECT_EQ(placed["appliedMode"], "topmost-dock") << placed["note"];
  EXPECT_EQ(placed["topmost"], true);
  EXPECT_EQ(placed["processId"], pid);
  // Viewport offsets count from the asking window's origin: with that at (20, 20) the frame
  // belongs at (70, 80). The last three values are kept above, existing, and a decorations hint of
  // 0, meaning no frame.
  const Frame target{ox + 50, oy + 60, 600, 420, true, true, 0u};
  // The window manager applies such requests in its own time, so the frame is read again until it
  // fits, for up to three seconds.
  EXPECT_TRUE(eventually([&] { return read_frame(bridge_xid) == target; }, std::chrono::seconds(3)))
      << "frame " << read_frame(bridge_xid).left << "," << read_frame(bridge_xid).top << " "
      << read_frame(bridge_xid).width << "x" << read_frame(bridge_xid).height << " above " << read_frame(bridge_xid).above;
  EXPECT_EQ(placed["bounds"], Json({{"left", ox + 50}, {"top", oy + 60}, {"width", 600}, {"height", 420}}));

  // Asks by process id and saved handle without any viewport, once while docked and once after the
  // detaching.
  auto inspect = [&] {
    return ok_json(call("inspect_external_bridge_window",
                        {{"bridgeId", 77}, {"browserId", "chrome"}, {"processId", pid}, {"preferredHwnd", hwnd}}, caller));
  };
  Json seen = inspect();
  EXPECT_EQ(seen["bridgeId"], 77);
  EXPECT_EQ(seen["browserId"], "chrome");
  EXPECT_EQ(seen["processId"], pid);
  EXPECT_EQ(seen["found"], true);
  EXPECT_EQ(seen["topmost"], true);
  EXPECT_EQ(seen["ownerAttached"], false);
  EXPECT_EQ(seen["minimized"], false);
  EXPECT_EQ(seen["visible"], true);
  // One candidate, although a second chromium window is open: that one belongs to another process.
  EXPECT_EQ(seen["candidateCount"], 1);
  EXPECT_EQ(seen["selectionSource"], "saved-hwnd");
  // Inspecting reports the plain dock mode even while the window is kept above; that state is
  // found in topmost, not here.
  EXPECT_EQ(seen["appliedMode"], "hard-dock");
  EXPECT_EQ(seen["hwnd"], hwnd);
  EXPECT_NE(seen["title"].get<std::string>().find("Bridge 127.0.0.1 test page"), std::string::npos);
  EXPECT_FALSE(seen["className"].get<std::string>().empty());
  EXPECT_EQ(seen["bounds"], placed["bounds"]);
  EXPECT_EQ(seen["note"], "Окно найдено по сохранённому HWND " + hwnd + ".");

  // Given back to the user: framed, not kept above, where it was.
  Json detached = ok_json(call("set_external_bridge_detached",
                               {{"bridgeId", 77}, {"browserId", "chrome"}, {"preferredHwnd", hwnd}}));
  EXPECT_EQ(detached["applied"], true) << detached.dump();
  EXPECT_EQ(detached["hwnd"], hwnd);
  EXPECT_TRUE(eventually([&] { return !read_frame(bridge_xid).above; }));
  // The hint was 0 while docked and is 1 now.
  EXPECT_EQ(read_frame(bridge_xid).decorations, 1u) << "the window manager's frame is back";
  Json after = inspect();
  EXPECT_EQ(after["topmost"], false);
  EXPECT_EQ(after["bounds"]["left"], ox + 50);
  EXPECT_EQ(after["bounds"]["top"], oy + 60);

  // Closed: the captured window only, and confirmed gone.
  Json closed = ok_json(call("close_external_bridge", {{"bridgeId", 77}, {"browserId", "chrome"}, {"capturedHwnd", hwnd}}));
  EXPECT_EQ(closed["strategy"], "captured_hwnd");
  EXPECT_EQ(closed["closedCount"], 1) << closed.dump();
  // The part about windows still open, seen in the slow close above, is left out when every window
  // has gone.
  EXPECT_EQ(closed["note"], "Отправлено WM_CLOSE: 1, подтверждённо закрыто: 1.");
  EXPECT_FALSE(read_frame(bridge_xid).exists);

  // Nothing of the member's own browser window changed.
  EXPECT_EQ(read_frame(other_xid), other_before);
  // The bridge's window is gone but the browser is still asked for its windows; the unrelated one
  // must be found by the same handle as before.
  auto rest = ok_json(call("list_external_bridge_windows", {{"browserId", "chrome"}, {"domainHint", hint}}));
  bool other_listed = false;
  for (const auto& row : rest) other_listed |= row["hwnd"] == other_row["hwnd"];
  EXPECT_TRUE(other_listed);

  ::unsetenv(external_bridge::kBrowserSearchPathVar);
}
