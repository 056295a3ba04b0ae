// The hotkey, the mouse hook and the topmost band on the real window functions (Wine on the test
// display here); input is injected with SendInput, as the system's own input arrives.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/keep_above.hpp"
#include "platform/testing/hotkey_cases.hpp"
#include "platform/testing/mouse_button_cases.hpp"
#include "platform/testing/recorders.hpp"
#include "platform/testing/win_input.hpp"
#include "platform/testing/win_test_window.hpp"

using namespace corvane::platform;
using namespace corvane::platform::testing;

namespace {

std::vector<WORD> modifiers(bool ctrl, bool alt, bool shift) {
  std::vector<WORD> m;
  if (ctrl) m.push_back(VK_CONTROL);
  if (alt) m.push_back(VK_MENU);
  if (shift) m.push_back(VK_SHIFT);
  return m;
}

// Presses the keys in order, runs `between`, and lets them go in reverse order.
template <class F>
void holding(const std::vector<WORD>& keys, F between) {
  for (auto k : keys) send({key(k, true)});
  between();
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) send({key(*it, false)});
}

void click(TestButton b) {
  switch (b) {
    case TestButton::Left: send({mouse(MOUSEEVENTF_LEFTDOWN), mouse(MOUSEEVENTF_LEFTUP)}); break;
    case TestButton::Right: send({mouse(MOUSEEVENTF_RIGHTDOWN), mouse(MOUSEEVENTF_RIGHTUP)}); break;
    case TestButton::Middle: send({mouse(MOUSEEVENTF_MIDDLEDOWN), mouse(MOUSEEVENTF_MIDDLEUP)}); break;
    case TestButton::WheelUp: send({mouse(MOUSEEVENTF_WHEEL, WHEEL_DELTA)}); break;
    case TestButton::Back: send({mouse(MOUSEEVENTF_XDOWN, XBUTTON1), mouse(MOUSEEVENTF_XUP, XBUTTON1)}); break;
    case TestButton::Forward: send({mouse(MOUSEEVENTF_XDOWN, XBUTTON2), mouse(MOUSEEVENTF_XUP, XBUTTON2)}); break;
  }
}

// A window under the pointer, so that clicks land on one of ours.
struct ClickTarget {
  WinTestWindow win{{.title = "click target", .x = 200, .y = 200, .width = 400, .height = 300}};
  ClickTarget() {
    ::SetForegroundWindow(win.hwnd());
    ::SetCursorPos(400, 350);
    WinTestWindow::pump();
  }
};

TEST(WinMouseButtons, MiddleBackForwardWithTheirModifiers) {
  ClickTarget target;
  MouseRecorder rec;
  ASSERT_TRUE(rec.watcher) << rec.error;
  for (const auto& c : mouse_button_cases()) {
    holding(modifiers(c.ctrl, c.alt, c.shift), [&] { click(c.button); });
    std::vector<std::string> got;
    for (const auto& e : rec.take(c.expected.size())) got.push_back(describe(e));
    EXPECT_EQ(got, c.expected) << describe(c);
    WinTestWindow::pump();
  }
  // A modifier let go between press and release shows in the release only.
  send({key(VK_CONTROL, true), mouse(MOUSEEVENTF_MIDDLEDOWN), key(VK_CONTROL, false), mouse(MOUSEEVENTF_MIDDLEUP)});
  std::vector<std::string> got;
  for (const auto& e : rec.take(2)) got.push_back(describe(e));
  EXPECT_EQ(got, (std::vector<std::string>{"Middle down ctrl", "Middle up"}));
  // An extra button the hook does not know gives nothing.
  send({mouse(MOUSEEVENTF_XDOWN, 4), mouse(MOUSEEVENTF_XUP, 4)});
  EXPECT_TRUE(rec.take(0).empty());
}

TEST(WinGlobalHotkey, CtrlZeroOncePerPressAndNotOtherChords) {
  WinTestWindow win({.title = "typing here"});
  ::SetForegroundWindow(win.hwnd());
  HotkeyRecorder rec({.ctrl = true, .keysym = '0'});
  ASSERT_TRUE(rec.hotkey) << rec.error;
  auto press_zero = [] { send({key('0', true), key('0', false)}); };

  holding({VK_CONTROL}, press_zero);
  EXPECT_EQ(rec.settle(1), 1);
  holding({VK_CONTROL}, [&] {
    press_zero();
    press_zero();
  });
  EXPECT_EQ(rec.settle(3), 3);
  // Other chords with the same key are not ours; a Ctrl+0 after each shows it was read.
  int expected = 3;
  for (const auto& c : ctrl_zero_chord_cases()) {
    WORD vk = c.key == TestKey::KeypadZero ? VK_NUMPAD0 : '0';
    holding(modifiers(c.ctrl, c.alt, c.shift), [&] { send({key(vk, true), key(vk, false)}); });
    holding({VK_CONTROL}, press_zero);
    expected += (c.ours ? 1 : 0) + 1;
    EXPECT_EQ(rec.settle(expected), expected) << describe(c);
  }
  // Held with the keyboard's auto-repeat (repeated key-downs): one press.
  holding({VK_CONTROL}, [] {
    for (int i = 0; i < 5; ++i) send({key('0', true)});
    send({key('0', false)});
  });
  ++expected;
  EXPECT_EQ(rec.settle(expected), expected);
  WinTestWindow::pump();
}

TEST(WinGlobalHotkey, ChordAlreadyRegisteredIsRefusedWithTheSystemsText) {
  HotkeyRecorder first({.ctrl = true, .keysym = '0'});
  ASSERT_TRUE(first.hotkey) << first.error;
  auto second = register_global_hotkey({.ctrl = true, .keysym = '0'});
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().ends_with("(0x00000581)")) << second.error();  // ERROR_HOTKEY_ALREADY_REGISTERED
  first.hotkey->stop();
  // Once the holder has let go, the chord is free again.
  EXPECT_TRUE(eventually([] { return register_global_hotkey({.ctrl = true, .keysym = '0'}).has_value(); }));
}

TEST(WinKeepAbove, SetAndClearedOnTheWindow) {
  WinTestWindow win({.title = "above"});
  ASSERT_TRUE(win.ok());
  EXPECT_EQ(is_keep_above(win.id()), false);
  ASSERT_TRUE(set_keep_above(win.id(), true));
  EXPECT_EQ(is_keep_above(win.id()), true);
  ASSERT_TRUE(set_keep_above(win.id(), false));
  EXPECT_EQ(is_keep_above(win.id()), false);
  const auto id = win.id();
  win.destroy();
  auto gone = set_keep_above(id, true);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().ends_with("(0x00000578)")) << gone.error();  // ERROR_INVALID_WINDOW_HANDLE
  EXPECT_FALSE(is_keep_above(id));
}

}  // namespace
