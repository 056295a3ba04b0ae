// Real X11 under Xvfb with openbox (scripts/test-env.sh): input comes from xdotool (XTEST).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/desktop_windows.hpp"
#include "platform/global_hotkey.hpp"
#include "platform/keep_above.hpp"
#include "platform/mouse_buttons.hpp"
#include "platform/testing/child_process.hpp"
#include "platform/testing/hotkey_cases.hpp"
#include "platform/testing/mouse_button_cases.hpp"
#include "platform/testing/recorders.hpp"
#include "platform/testing/x11_test_window.hpp"

using namespace corvane::platform;
using namespace corvane::platform::testing;

namespace {

#define REQUIRE_DISPLAY() \
  if (!have_display()) GTEST_SKIP() << "no X display (source scripts/test-env.sh)"

// A window under the pointer, so clicks land on it and not on the desktop (whose menus would
// take the pointer).
struct ClickTarget {
  X11TestWindow win{{.title = "click target", .x = 200, .y = 200}};
  ClickTarget() {
    win.activate();
    win.point_at();
  }
};

TEST(X11MouseButtons, MiddleBackForwardWithTheirModifiers) {
  REQUIRE_DISPLAY();
  ClickTarget target;
  MouseRecorder rec;
  ASSERT_TRUE(rec.watcher) << rec.error;

  for (const auto& c : mouse_button_cases()) {
    std::string keys = std::string(c.ctrl ? "+ctrl" : "") + (c.alt ? "+alt" : "") + (c.shift ? "+shift" : "");
    if (!keys.empty()) keys.erase(0, 1);
    const int numbers[] = {1, 2, 3, 4, 8, 9};  // X's numbers of the buttons, in TestButton's order
    std::string click = "click " + std::to_string(numbers[static_cast<int>(c.button)]);
    std::string cmd = keys.empty() ? click : "keydown " + keys + " sleep 0.2 " + click + " sleep 0.2 keyup " + keys;
    ASSERT_TRUE(xdotool(cmd)) << cmd;
    std::vector<std::string> got;
    for (const auto& e : rec.take(c.expected.size())) got.push_back(describe(e));
    EXPECT_EQ(got, c.expected) << describe(c);
  }

  // A modifier let go between press and release shows in the release only.
  ASSERT_TRUE(xdotool("keydown ctrl sleep 0.2 mousedown 2 sleep 0.2 keyup ctrl sleep 0.2 mouseup 2"));
  std::vector<std::string> got;
  for (const auto& e : rec.take(2)) got.push_back(describe(e));
  EXPECT_EQ(got, (std::vector<std::string>{"Middle down ctrl", "Middle up"}));
}

TEST(X11MouseButtons, ReportedWhateverWindowIsUnderThePointer) {
  REQUIRE_DISPLAY();
  // Another client selecting the buttons on its own window does not take them from us.
  X11TestWindow other({.title = "other program", .x = 600, .y = 300});
  other.activate();
  ASSERT_TRUE(other.point_at());
  MouseRecorder rec;
  ASSERT_TRUE(rec.watcher) << rec.error;
  ASSERT_TRUE(xdotool("click 2"));
  EXPECT_EQ(rec.take(2).size(), 2u);
}

TEST(X11GlobalHotkey, CtrlZeroOncePerPressWithLockVariants) {
  REQUIRE_DISPLAY();
  X11TestWindow win({.title = "typing here"});
  ASSERT_TRUE(win.activate());
  HotkeyRecorder rec({.ctrl = true, .keysym = '0'});
  ASSERT_TRUE(rec.hotkey) << rec.error;

  ASSERT_TRUE(xdotool("key ctrl+0"));
  EXPECT_EQ(rec.settle(1), 1);
  ASSERT_TRUE(xdotool("key ctrl+0 sleep 0.1 key ctrl+0"));
  EXPECT_EQ(rec.settle(3), 3);
  // Other chords with the same key are not ours. Events come in order: a ctrl+0 sent after each
  // is seen after it, had it been wrongly taken for ours.
  int expected = 3;
  for (const auto& c : ctrl_zero_chord_cases()) {
    std::string chord = std::string(c.ctrl ? "ctrl+" : "") + (c.alt ? "alt+" : "") + (c.shift ? "shift+" : "") +
                        (c.key == TestKey::KeypadZero ? "KP_0" : "0");
    ASSERT_TRUE(xdotool("key " + chord + " key ctrl+0"));
    expected += (c.ours ? 1 : 0) + 1;
    EXPECT_EQ(rec.settle(expected), expected) << describe(c);
  }
  // Held past the auto-repeat delay: still one press (and the ctrl+0 after it, one more).
  ASSERT_TRUE(xdotool("keydown ctrl+0 sleep 1.2 keyup ctrl+0 key ctrl+0"));
  expected += 2;
  EXPECT_EQ(rec.settle(expected), expected);
  // Num Lock and Caps Lock on.
  ASSERT_TRUE(xdotool("key Num_Lock key ctrl+0 key Caps_Lock key ctrl+0 key Caps_Lock key Num_Lock"));
  expected += 2;
  EXPECT_EQ(rec.settle(expected), expected);
}

TEST(X11GlobalHotkey, ChordHeldByAnotherProgramCannotBeRegistered) {
  REQUIRE_DISPLAY();
  ChildProcess holder({GRAB_HOLDER});
  ASSERT_EQ(holder.read_line(), "ready");
  auto h = register_global_hotkey({.ctrl = true, .keysym = '0'});
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error(), "BadAccess (another client holds it)");
  holder.stop();
  // Once the other program is gone, the chord is free again.
  EXPECT_TRUE(eventually([] { return register_global_hotkey({.ctrl = true, .keysym = '0'}).has_value(); }));
}

TEST(X11DesktopWindows, ForegroundSnapshotOfTheActiveWindow) {
  REQUIRE_DISPLAY();
  auto desktop = open_desktop_windows();
  // One window names its process, the other leaves it to the server to tell.
  for (bool with_pid : {true, false}) {
    X11TestWindow::Options o{.title = "  Snapshot тест  ", .instance = "snap", .cls = "CvSnap", .x = 150, .y = 120,
                             .width = 333, .height = 222};
    if (with_pid) o.pid = static_cast<std::uint32_t>(::getpid());
    X11TestWindow win(o);
    ASSERT_TRUE(win.activate());
    auto s = desktop->foreground();
    ASSERT_EQ(s.id, win.id());
    EXPECT_EQ(s.process_id, static_cast<std::uint32_t>(::getpid())) << "with _NET_WM_PID: " << with_pid;
    EXPECT_EQ(s.executable, "platform_tests");
    EXPECT_EQ(s.title, "Snapshot тест");
    EXPECT_EQ(s.class_name, "CvSnap");
    auto ext = win.frame_extents();
    auto [x, y] = win.origin();
    ASSERT_EQ(ext.size(), 4u);
    ASSERT_TRUE(s.bounds);
    EXPECT_EQ(s.bounds->left, x - static_cast<int>(ext[0]));
    EXPECT_EQ(s.bounds->top, y - static_cast<int>(ext[2]));
    EXPECT_EQ(s.bounds->width, 333 + static_cast<int>(ext[0] + ext[1]));
    EXPECT_EQ(s.bounds->height, 222 + static_cast<int>(ext[2] + ext[3]));
  }
}

TEST(X11KeepAbove, SetAndClearedThroughTheWindowManager) {
  REQUIRE_DISPLAY();
  X11TestWindow win({.title = "above"});
  ASSERT_TRUE(win.ok());
  ASSERT_TRUE(set_keep_above(win.id(), true));
  EXPECT_TRUE(eventually([&] { return is_keep_above(win.id()) == true; }));
  ASSERT_TRUE(set_keep_above(win.id(), false));
  EXPECT_TRUE(eventually([&] { return is_keep_above(win.id()) == false; }));
  EXPECT_FALSE(set_keep_above(0x7ffffff0, true));
  EXPECT_FALSE(is_keep_above(0x7ffffff0));
}

// A window not mapped yet carries the state in its own _NET_WM_STATE for the window manager to
// read at mapping; the other states already there stay.
TEST(X11KeepAbove, UnmappedWindowKeepsItInItsStateProperty) {
  REQUIRE_DISPLAY();
  X11TestWindow win({.title = "unmapped", .mapped = false});
  ASSERT_TRUE(win.ok());
  const std::uint32_t above = win.atom("_NET_WM_STATE_ABOVE"), hidden = win.atom("_NET_WM_STATE_HIDDEN");
  win.set_net_wm_state({hidden});

  ASSERT_TRUE(set_keep_above(win.id(), true));
  EXPECT_EQ(win.net_wm_state(), (std::vector<std::uint32_t>{hidden, above}));
  EXPECT_EQ(is_keep_above(win.id()), true);
  ASSERT_TRUE(set_keep_above(win.id(), true));  // already there: not added twice
  EXPECT_EQ(win.net_wm_state(), (std::vector<std::uint32_t>{hidden, above}));
  ASSERT_TRUE(set_keep_above(win.id(), false));
  EXPECT_EQ(win.net_wm_state(), (std::vector<std::uint32_t>{hidden}));
  EXPECT_EQ(is_keep_above(win.id()), false);
}

}  // namespace
