// Every key name the voice input capture produces must parse into an X11 accelerator.
#include <gtest/gtest.h>

#include "shell/qt/global_shortcut.hpp"

// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>
#include <X11/keysym.h>

using corvane::shell::qt::parse_accelerator;

// The expected keysym is the one without Shift: "K" gives 'k', and "CommandOrControl+Alt+Shift+7"
// gives '7' with all three masks set (4 | 8 | 1 = 13). Digits after "Num" must give keypad
// keysyms, not those of the main row.
TEST(Accelerator, CaptureKeyNamesParse) {
  struct Case {
    const char* text;
    std::uint32_t keysym;
    std::uint16_t modifiers;
  };
  const Case cases[] = {
      {"F5", XK_F5, 0},
      {"F12", XK_F12, 0},
      {"CommandOrControl+K", 'k', ControlMask},
      {"CommandOrControl+Alt+Shift+7", '7', ControlMask | Mod1Mask | ShiftMask},
      {"Num0", XK_KP_0, 0},
      {"Num5", XK_KP_5, 0},
      {"Alt+Num9", XK_KP_9, Mod1Mask},
      {"NumAdd", XK_KP_Add, 0},
      {"NumSubtract", XK_KP_Subtract, 0},
      {"NumMultiply", XK_KP_Multiply, 0},
      {"NumDivide", XK_KP_Divide, 0},
      {"NumDecimal", XK_KP_Decimal, 0},
      {"NumEnter", XK_KP_Enter, 0},
      {"Space", XK_space, 0},
      {"Esc", XK_Escape, 0},
      {"Enter", XK_Return, 0},
      {"Tab", XK_Tab, 0},
      {"Backspace", XK_BackSpace, 0},
      {"Delete", XK_Delete, 0},
      {"Insert", XK_Insert, 0},
      {"Home", XK_Home, 0},
      {"End", XK_End, 0},
      {"PageUp", XK_Page_Up, 0},
      {"PageDown", XK_Page_Down, 0},
      {"Up", XK_Up, 0},
      {"Down", XK_Down, 0},
      {"Left", XK_Left, 0},
      {"Right", XK_Right, 0},
      {"CapsLock", XK_Caps_Lock, 0},
      {"ScrollLock", XK_Scroll_Lock, 0},
      {"Pause", XK_Pause, 0},
      {"ContextMenu", XK_Menu, 0},
      {"Shift+-", XK_minus, ShiftMask},
      {";", XK_semicolon, 0},
  };
  for (const auto& c : cases) {
    auto acc = parse_accelerator(c.text);
    // ASSERT rather than EXPECT, since the lines below dereference the result. The message, and
    // with it error(), is evaluated only on failure.
    ASSERT_TRUE(acc.has_value()) << c.text << ": " << acc.error();
    EXPECT_EQ(acc->keysym, c.keysym) << c.text;
    EXPECT_EQ(acc->modifiers, c.modifiers) << c.text;
  }
}

// The near misses matter most: "Num" without a key, "Num10" with one digit too many, "F25" past
// the accepted function keys, and "Hyper+K", whose key is good but whose modifier is unknown.
TEST(Accelerator, RefusesWhatNoKeyMakes) {
  for (const char* text : {"", "Num", "NumX", "Num10", "F25", "Hyper+K", "Ю"}) {
    EXPECT_FALSE(parse_accelerator(text).has_value()) << text;
  }
}
