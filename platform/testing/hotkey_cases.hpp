#pragma once
// The chords around the 0 key that every backend's Ctrl+0 hotkey must tell apart: only Ctrl with
// the main keyboard's 0 is ours.
#include <string>
#include <vector>

namespace corvane::platform::testing {

enum class TestKey { MainZero, KeypadZero };

struct HotkeyChordCase {
  bool ctrl = false, alt = false, shift = false;
  TestKey key = TestKey::MainZero;
  bool ours = false;
};

inline const std::vector<HotkeyChordCase>& ctrl_zero_chord_cases() {
  static const std::vector<HotkeyChordCase> cases = {
      {.ctrl = true, .ours = true},
      {},
      {.ctrl = true, .shift = true},
      {.alt = true},
      {.ctrl = true, .alt = true},
      {.ctrl = true, .key = TestKey::KeypadZero},
  };
  return cases;
}

inline std::string describe(const HotkeyChordCase& c) {
  return std::string(c.ctrl ? "ctrl+" : "") + (c.alt ? "alt+" : "") + (c.shift ? "shift+" : "") +
         (c.key == TestKey::KeypadZero ? "keypad 0" : "0");
}

}  // namespace corvane::platform::testing
