/*
 * Exercises the Ctrl+0 hotkey at three levels: the JSON and log text built from one event, the
 * thread function run against fakes, and the same function on a real X display. In the thread, a
 * registered hotkey leads to a desktop being opened, and each press turns the foreground window
 * into a snapshot that is both logged and emitted through the app. The fake runs call the function
 * directly on the test thread. The X11 runs put it on a worker thread and need the registration
 * attempt to finish before a key is sent.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "external_bridge/hotkey_thread.hpp"
#include "platform/testing/child_process.hpp"
#include "platform/testing/fake_input.hpp"
#include "platform/testing/x11_test_window.hpp"
#include "shell/testing/fake_app.hpp"

using namespace corvane;
using namespace corvane::external_bridge;
using corvane::platform::testing::ChildProcess;
using corvane::platform::testing::eventually;
using corvane::platform::testing::FakeDesktopWindows;
using corvane::platform::testing::FakeGlobalHotkey;
using corvane::shell::testing::FakeApp;

namespace {

// Every optional fact is filled in, so a test can reset single fields and see just their effect on
// the output.
platform::WindowSnapshot full_window() {
  platform::WindowSnapshot w;
  w.id = 0x1a00004;
  w.process_id = 4242;
  w.executable = "msedge";
  w.title = "Чат — Corvane";
  w.class_name = "Chromium-browser";
  w.bounds = platform::WindowBounds{100, 50, 1280, 720};
  return w;
}

TEST(BridgeHotkeyEvent, PayloadAndLineWithEveryFact) {
  BridgeHotkeyEvent e{1765800000123, full_window()};
  EXPECT_EQ(to_json(e).dump(),
            R"({"triggeredAt":1765800000123,"hwnd":"0x1A00004","processId":4242,"processExecutable":"msedge",)"
            R"("title":"Чат — Corvane","className":"Chromium-browser",)"
            R"("bounds":{"left":100,"top":50,"width":1280,"height":720}})");
  // The line carries no timestamp, and it gives bounds as size first, then position, while the
  // JSON keeps left and top first.
  EXPECT_EQ(fired_line(e),
            "🌉 [bridge-hotkey] Ctrl+0 fired: hwnd=0x1A00004, pid=4242, exe=msedge, title=Чат — Corvane, "
            "class=Chromium-browser, bounds=1280x720 @ 100, 50");
}

// An absent fact becomes null in the payload but a dash in the log line; the keys and labels
// themselves stay in place.
TEST(BridgeHotkeyEvent, MissingFactsAreNullAndDashes) {
  auto w = full_window();
  w.executable.reset();  // an executable that cannot be read
  w.title.reset();
  w.bounds.reset();  // zero-sized window
  BridgeHotkeyEvent e{7, w};
  EXPECT_EQ(to_json(e).dump(),
            R"({"triggeredAt":7,"hwnd":"0x1A00004","processId":4242,"processExecutable":null,"title":null,)"
            R"("className":"Chromium-browser","bounds":null})");
  EXPECT_EQ(fired_line(e),
            "🌉 [bridge-hotkey] Ctrl+0 fired: hwnd=0x1A00004, pid=4242, exe=—, title=—, class=Chromium-browser, bounds=—");

  // No window in front: all seven members are still there.
  FakeDesktopWindows none;
  auto snap = capture_foreground_window_snapshot(none);
  // The time is taken from a clock here, so only its sign can be checked.
  EXPECT_GT(snap.triggered_at, 0);
  auto j = to_json(snap);
  // Seven is triggeredAt plus the six names looped over below. The count must come first: j[k] on
  // a mutable JSON object inserts a missing key as null, so the loop alone would pass without it.
  EXPECT_EQ(j.size(), 7u);
  for (const char* k : {"hwnd", "processId", "processExecutable", "title", "className", "bounds"}) EXPECT_TRUE(j[k].is_null()) << k;
}

TEST(BridgeHotkeyThread, EachPressLogsAndEmitsToEveryWindow) {
  auto app = std::make_shared<FakeApp>();
  std::ostringstream log;
  auto* desktop = new FakeDesktopWindows;
  desktop->front = full_window();
  HotkeyThreadDeps deps{
      [] { return std::expected<std::unique_ptr<platform::GlobalHotkey>, std::string>(std::make_unique<FakeGlobalHotkey>(2)); },
      [desktop] { return std::unique_ptr<platform::DesktopWindows>(desktop); }, &log};
  bridge_hotkey_thread(app, deps);
  EXPECT_EQ(desktop->reads, 2);
  // The time 0 is arbitrary, because fired_line does not print it; the same text therefore fits
  // both presses.
  auto line = fired_line({0, full_window()});
  EXPECT_EQ(log.str(), "🌉 [bridge-hotkey] Ctrl+0 registration active\n" + line + "\n" + line + "\n");
  ASSERT_EQ(app->emitted.size(), 2u);
  for (const auto& e : app->emitted) {
    EXPECT_EQ(e.target, "");
    EXPECT_EQ(e.event, "corvane://bridge-hotkey-ctrl0");
    EXPECT_EQ(e.payload["hwnd"], "0x1A00004");
  }
}

// Registration comes before opening the desktop, so a failure must leave `opened` false. The error
// text "BadAccess" does not appear in the log line.
TEST(BridgeHotkeyThread, RegistrationFailureWritesOneLineAndEnds) {
  auto app = std::make_shared<FakeApp>();
  std::ostringstream log;
  bool opened = false;
  HotkeyThreadDeps deps{[] { return std::expected<std::unique_ptr<platform::GlobalHotkey>, std::string>(std::unexpected("BadAccess")); },
                        [&] {
                          opened = true;
                          return std::unique_ptr<platform::DesktopWindows>(new FakeDesktopWindows);
                        },
                        &log};
  bridge_hotkey_thread(app, deps);
  EXPECT_EQ(log.str(), "🌉 [bridge-hotkey] Ctrl+0 registration failed\n");
  EXPECT_FALSE(opened);
  EXPECT_TRUE(app->emitted.empty());
}

// This has to be a macro: GTEST_SKIP returns from the function it is written in, so inside a
// helper it would not leave the test body.
#define REQUIRE_DISPLAY() \
  if (!platform::testing::have_display()) GTEST_SKIP() << "no X display (source scripts/test-env.sh)"

// The real thread on the real desktop; stop() of the hotkey it registered ends it.
class RealThread {
 public:
  explicit RealThread(shell::AppHandle app) {
    auto deps = default_hotkey_thread_deps();
    auto real = deps.register_hotkey;
    // Runs on the worker thread. Ownership of the hotkey goes on to the caller with `h`; only a
    // borrowed pointer is kept for the destructor.
    deps.register_hotkey = [this, real] {
      auto h = real();
      if (h) hotkey_ = h->get();
      // Set on failure too, otherwise the constructor would wait out its full time when the key is
      // already taken.
      registered_ = true;
      return h;
    };
    deps.log = &log_;
    thread_ = std::thread([this, app, deps] {
      bridge_hotkey_thread(app, deps);
      ended_ = true;
    });
    eventually([&] { return registered_.load(); });
  }
  ~RealThread() {
    // stop() makes a loop that is still running return, so that join() can finish. After a failed
    // registration hotkey_ is null and the thread ends by itself.
    if (!ended_ && hotkey_) hotkey_->stop();
    thread_.join();
  }
  bool ended() const { return ended_; }
  std::string log() {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return log_.str();
  }

 private:
  std::ostringstream log_;
  platform::GlobalHotkey* hotkey_ = nullptr;
  std::atomic<bool> registered_{false}, ended_{false};
  std::thread thread_;
};

TEST(BridgeHotkeyX11, CtrlZeroOnAnotherProgramsWindowSendsItsSnapshot) {
  REQUIRE_DISPLAY();
  ChildProcess xmessage({"xmessage", "-geometry", "+240+160", "-title", "Bridge target", "-name", "cvtarget", "hotkey test"});
  ASSERT_TRUE(xmessage.started());
  // The window is found by its title once the window manager shows it, then put in front.
  std::string id;
  // An empty id means the search printed nothing yet, so the lambda is tried again.
  ASSERT_TRUE(eventually([&] {
    auto* p = ::popen("xdotool search --name '^Bridge target$' 2>/dev/null | head -n1", "r");
    char buf[64] = {};
    if (p && std::fgets(buf, sizeof buf, p)) id = buf;
    if (p) ::pclose(p);
    return !id.empty();
  }));
  // fgets keeps the newline after the decimal id; stoul stops there.
  unsigned long xid = std::stoul(id);
  // The snapshot describes whichever window is in front, so the target must be active before the
  // key is pressed.
  ASSERT_TRUE(platform::testing::xdotool("windowactivate --sync " + std::to_string(xid)));

  auto app = std::make_shared<FakeApp>();
  RealThread thread(app);
  ASSERT_TRUE(platform::testing::xdotool("key ctrl+0"));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard l(app->mu);
    return !app->emitted.empty();
  }));
  // Declared after `thread`, so it is released before the RealThread destructor joins the worker.
  std::lock_guard l(app->mu);
  ASSERT_EQ(app->emitted.size(), 1u);
  const auto& e = app->emitted[0];
  EXPECT_EQ(e.event, "corvane://bridge-hotkey-ctrl0");
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%lX", xid);
  EXPECT_EQ(e.payload["hwnd"], hex);
  EXPECT_EQ(e.payload["processId"], xmessage.pid());
  EXPECT_EQ(e.payload["processExecutable"], "xmessage");
  EXPECT_EQ(e.payload["title"], "Bridge target");
  EXPECT_EQ(e.payload["className"], "Xmessage");
  ASSERT_TRUE(e.payload["bounds"].is_object());
  EXPECT_GT(e.payload["bounds"]["width"].get<int>(), 0);
  auto log = thread.log();
  // rfind with position 0 is a starts-with test. The text after "bounds=" is left open because the
  // window manager has a say in the geometry.
  EXPECT_EQ(log.rfind("🌉 [bridge-hotkey] Ctrl+0 registration active\n🌉 [bridge-hotkey] Ctrl+0 fired: hwnd=" +
                          std::string(hex) + ", pid=" + std::to_string(xmessage.pid()) +
                          ", exe=xmessage, title=Bridge target, class=Xmessage, bounds=",
                      0),
            0u)
      << log;
}

TEST(BridgeHotkeyX11, SecondProgramHoldingTheHotkeyEndsTheThread) {
  REQUIRE_DISPLAY();
  ChildProcess holder({GRAB_HOLDER});
  // Waiting for "ready" makes sure the other program holds the key before our thread tries to
  // register it.
  ASSERT_EQ(holder.read_line(), "ready");
  auto app = std::make_shared<FakeApp>();
  RealThread thread(app);
  ASSERT_TRUE(eventually([&] { return thread.ended(); }));
  EXPECT_EQ(thread.log(), "🌉 [bridge-hotkey] Ctrl+0 registration failed\n");
  // The holder gets the key; we emit nothing.
  ASSERT_TRUE(platform::testing::xdotool("key ctrl+0"));
  // An event that must not happen cannot be polled for, so a fixed pause gives a stray one time to
  // show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(app->emitted.empty());
}

}  // namespace
