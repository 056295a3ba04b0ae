// The host's two input threads on the Windows backend: the Ctrl+0 thread with its snapshot of
// another program's window in front, and the voice-input mouse hook, each with its lines on the
// log; input is injected with SendInput.
#include <gtest/gtest.h>
#include <windows.h>

#include <sstream>
#include <thread>

#include "app_host/mouse_hook.hpp"
#include "external_bridge/hotkey_thread.hpp"
#include "external_bridge/window_search.hpp"
#include "platform/process.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/recorders.hpp"
#include "platform/testing/win_input.hpp"
#include "shell/testing/fake_app.hpp"

using namespace corvane;
using corvane::platform::testing::eventually;
using corvane::platform::testing::key;
using corvane::platform::testing::mouse;
using corvane::platform::testing::send;
using corvane::shell::testing::FakeApp;

namespace {

// A stream the thread writes while the test reads (writing may overflow while it holds the lock).
class SharedLog : public std::stringbuf {
 public:
  // str() returns a copy made under the lock, so the caller can compare it while the thread goes
  // on writing.
  std::string text() {
    std::lock_guard l(mu_);
    return str();
  }

 protected:
  int sync() override { return 0; }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard l(mu_);
    return std::stringbuf::xsputn(s, n);
  }
  int_type overflow(int_type c) override {
    std::lock_guard l(mu_);
    return std::stringbuf::overflow(c);
  }

 private:
  // With a plain mutex the thread would deadlock on itself: when the buffer is full, the base
  // xsputn calls the overflow override, which locks again.
  std::recursive_mutex mu_;
};

// The real thread; stop() of the hotkey it registered ends it.
class HotkeyThread {
 public:
  // Runs the thread with its default dependencies, except that registration is wrapped to note its
  // result and the log goes to memory. The constructor waits until registration was tried, whether
  // it worked or not, so that keys sent afterwards are not too early.
  explicit HotkeyThread(shell::AppHandle app) : out_(&log) {
    auto deps = external_bridge::default_hotkey_thread_deps();
    auto real = deps.register_hotkey;
    deps.register_hotkey = [this, real] {
      auto h = real();
      // This pointer does not own the hotkey; ownership goes back to the thread with h. It is
      // written before registered_ is set, so whoever sees the flag also sees the pointer.
      if (h) hotkey_ = h->get();
      registered_ = true;
      return h;
    };
    deps.log = &out_;
    thread_ = std::thread([this, app, deps] {
      external_bridge::bridge_hotkey_thread(app, deps);
      ended_ = true;
    });
    eventually([&] { return registered_.load(); });
  }
  // After a failed registration hotkey_ is null and the thread ends by itself. Otherwise stop()
  // has to come before join(), which would wait forever on a thread still listening.
  ~HotkeyThread() {
    if (!ended_ && hotkey_) hotkey_->stop();
    thread_.join();
  }
  // Declared before out_, which is built on it and so must be destroyed first.
  SharedLog log;
  std::atomic<bool> ended_{false};

 private:
  std::ostream out_;
  platform::GlobalHotkey* hotkey_ = nullptr;
  std::atomic<bool> registered_{false};
  std::thread thread_;
};

TEST(WinBridgeHotkey, CtrlZeroOnAnotherProgramsWindowSendsItsSnapshot) {
  auto child = platform::current_executable()->parent_path() / "cv_test_child.exe";
  auto pid = platform::spawn_detached(child, {"window", "Bridge target"});
  ASSERT_TRUE(pid) << pid.error();
  HWND target = nullptr;
  // The window belongs to another process and appears some time after the spawn, so it is looked
  // up by class and title until it exists.
  ASSERT_TRUE(eventually([&] { return (target = ::FindWindowW(L"CvChildWindow", L"Bridge target")) != nullptr; },
                         std::chrono::seconds(20)));
  ::SetForegroundWindow(target);
  // The snapshot is taken of the window in front, so the keys may be sent only once the target
  // really is there.
  ASSERT_TRUE(eventually([&] { return ::GetForegroundWindow() == target; }, std::chrono::seconds(5)));

  auto app = std::make_shared<FakeApp>();
  {
    HotkeyThread thread(app);
    // Ctrl goes down first and comes up last, so 0 is pressed with it held and no modifier stays
    // down for later tests.
    send({key(VK_CONTROL, true), key('0', true), key('0', false), key(VK_CONTROL, false)});
    ASSERT_TRUE(eventually([&] {
      std::lock_guard l(app->mu);
      return !app->emitted.empty();
    }, std::chrono::seconds(10)));
    // This lock is declared after the HotkeyThread and so is released before its destructor joins;
    // the thread may need the same mutex to finish.
    std::lock_guard l(app->mu);
    ASSERT_EQ(app->emitted.size(), 1u);
    const auto& e = app->emitted[0];
    EXPECT_EQ(e.event, "corvane://bridge-hotkey-ctrl0");
    const std::string hwnd = external_bridge::hwnd_text(reinterpret_cast<std::uintptr_t>(target));
    EXPECT_EQ(e.payload["hwnd"], hwnd);
    EXPECT_EQ(e.payload["processId"], *pid);
    EXPECT_EQ(e.payload["processExecutable"], "cv_test_child.exe");
    EXPECT_EQ(e.payload["title"], "Bridge target");
    EXPECT_EQ(e.payload["className"], "CvChildWindow");
    RECT r;
    ::GetWindowRect(target, &r);
    // GetWindowRect gives edges, while the payload carries a size: left 100 and right 500 make a
    // width of 400.
    EXPECT_EQ(e.payload["bounds"].dump(), Answer({{"left", r.left}, {"top", r.top}, {"width", r.right - r.left},
                                                  {"height", r.bottom - r.top}}).dump());
    EXPECT_EQ(thread.log.text(), "🌉 [bridge-hotkey] Ctrl+0 registration active\n🌉 [bridge-hotkey] Ctrl+0 fired: hwnd=" +
                                     hwnd + ", pid=" + std::to_string(*pid) +
                                     ", exe=cv_test_child.exe, title=Bridge target, class=CvChildWindow, bounds=" +
                                     std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top) + " @ " +
                                     std::to_string(r.left) + ", " + std::to_string(r.top) + "\n");
  }
  // The child was started detached, so nothing else here ends it; its process id is the only hold
  // on it.
  HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(*pid));
  ::TerminateProcess(h, 0);
  ::CloseHandle(h);
}

TEST(WinBridgeHotkey, HotkeyHeldElsewhereEndsTheThreadWithItsLine) {
  // Windows gives a key combination to one registration at a time, so with the holder in place
  // first the thread's own attempt has to fail.
  platform::testing::HotkeyRecorder holder({.ctrl = true, .keysym = '0'});
  ASSERT_TRUE(holder.hotkey) << holder.error;
  auto app = std::make_shared<FakeApp>();
  HotkeyThread thread(app);
  ASSERT_TRUE(eventually([&] { return thread.ended_.load(); }));
  EXPECT_EQ(thread.log.text(), "🌉 [bridge-hotkey] Ctrl+0 registration failed\n");
  // The press shows that the failed thread left the holder's registration working and sends
  // nothing to the app.
  send({key(VK_CONTROL, true), key('0', true), key('0', false), key(VK_CONTROL, false)});
  EXPECT_EQ(holder.settle(1), 1) << "the holder gets the key";
  EXPECT_TRUE(app->emitted.empty());
}

TEST(WinVoiceInputHook, ButtonsReachEveryWindowWithTheirShortcut) {
  auto app = std::make_shared<FakeApp>();
  SharedLog log;
  std::ostream out(&log);
  platform::MouseButtonWatcher* watcher = nullptr;
  std::atomic<bool> opened{false};
  std::thread t([&] {
    // The opener is wrapped to keep a pointer to the watcher, which the hook thread owns. The
    // pointer is set before the flag, and the test reads it only after the flag.
    app_host::voice_input_mouse_hook_thread(app, [&] {
      auto w = platform::watch_mouse_buttons();
      if (w) watcher = w->get();
      opened = true;
      return w;
    }, out);
  });
  // Clicks sent before the hook is in place would be missed.
  ASSERT_TRUE(eventually([&] { return opened.load(); }));
  ASSERT_TRUE(watcher);
  // Ctrl is held around both mouse events, so the release carries the modifier as well as the
  // press.
  send({key(VK_CONTROL, true), mouse(MOUSEEVENTF_MIDDLEDOWN), mouse(MOUSEEVENTF_MIDDLEUP), key(VK_CONTROL, false)});
  EXPECT_TRUE(eventually([&] {
    std::lock_guard l(app->mu);
    return app->emitted.size() >= 2;
  }, std::chrono::seconds(10)));
  watcher->stop();
  // After the join no other thread adds to app->emitted, so the checks below read it without the
  // mutex.
  t.join();
  EXPECT_EQ(log.text(), "[voice-input-mode] mouse hook active for middle/back/forward buttons\n");
  ASSERT_EQ(app->emitted.size(), 2u);
  // One click gives two events in order, the press at index 0 and the release at index 1, with the
  // same shortcut text.
  for (int i = 0; i < 2; ++i) {
    const auto& p = app->emitted[i].payload;
    EXPECT_EQ(app->emitted[i].event, "corvane://voice-input-mouse-shortcut");
    EXPECT_EQ(p["shortcut"], "CommandOrControl+MouseMiddle");
    EXPECT_EQ(p["state"], i == 0 ? "Pressed" : "Released");
    EXPECT_EQ(p["ctrl"], true);
    EXPECT_EQ(p["alt"], false);
  }
}

}  // namespace
