/*
 * Ties a table of clicks to the text form of the events they cause. A backend's test injects each
 * case, turns what its watcher delivers into text with the event overload of describe(), and
 * compares that with the expected strings; the other overload names the case itself.
 */
#pragma once
// The mouse-button cases every backend's watcher must answer alike: each button clicked with the
// modifier keys held around it, and the events expected for the click.
#include <string>
#include <vector>

#include "platform/mouse_buttons.hpp"

namespace corvane::platform::testing {

enum class TestButton { Left, Middle, Right, WheelUp, Back, Forward };

struct MouseButtonCase {
  bool ctrl = false, alt = false, shift = false;
  TestButton button = TestButton::Middle;
  // In order of delivery and in the exact spelling of describe(MouseButtonEvent); empty means the
  // click must stay unreported, as for left, right and the wheel.
  std::vector<std::string> expected;
};

inline const std::vector<MouseButtonCase>& mouse_button_cases() {
  static const std::vector<MouseButtonCase> cases = {
      {.button = TestButton::Middle, .expected = {"Middle down", "Middle up"}},
      {.button = TestButton::Back, .expected = {"Back down", "Back up"}},
      {.button = TestButton::Forward, .expected = {"Forward down", "Forward up"}},
      {.ctrl = true, .shift = true, .button = TestButton::Back, .expected = {"Back down ctrl shift", "Back up ctrl shift"}},
      {.ctrl = true, .alt = true, .shift = true, .button = TestButton::Forward,
       .expected = {"Forward down ctrl alt shift", "Forward up ctrl alt shift"}},
      {.alt = true, .button = TestButton::Middle, .expected = {"Middle down alt", "Middle up alt"}},
      {.button = TestButton::Left, .expected = {}},
      {.button = TestButton::Right, .expected = {}},
      {.ctrl = true, .button = TestButton::Left, .expected = {}},
      {.button = TestButton::WheelUp, .expected = {}},
  };
  return cases;
}

inline std::string describe(const MouseButtonEvent& e) {
  // Indexed by the enum's value, so the order must follow MouseButton. A pressed Back with ctrl
  // and shift gives "Back down ctrl shift"; modifiers come as ctrl, alt, shift whatever order they
  // were pressed in.
  const char* names[] = {"Middle", "Back", "Forward"};
  return std::string(names[static_cast<int>(e.button)]) + (e.pressed ? " down" : " up") + (e.ctrl ? " ctrl" : "") +
         (e.alt ? " alt" : "") + (e.shift ? " shift" : "");
}

inline std::string describe(const MouseButtonCase& c) {
  // Follows the order of TestButton, which differs from MouseButton's.
  const char* names[] = {"left", "middle", "right", "wheel up", "back", "forward"};
  return std::string(c.ctrl ? "ctrl+" : "") + (c.alt ? "alt+" : "") + (c.shift ? "shift+" : "") +
         names[static_cast<int>(c.button)];
}

}  // namespace corvane::platform::testing
