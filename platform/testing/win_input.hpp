#pragma once
// For Windows tests: input injected with SendInput, as the system's own input arrives.
#include <windows.h>

#include <chrono>
#include <thread>
#include <vector>

namespace corvane::platform::testing {

// Sends the events in one go, then gives the system a moment to deliver them.
inline void send(std::vector<INPUT> in) {
  ::SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

inline INPUT key(WORD vk, bool down) {
  INPUT i{};
  i.type = INPUT_KEYBOARD;
  i.ki.wVk = vk;
  i.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
  return i;
}

inline INPUT mouse(DWORD flags, DWORD data = 0) {
  INPUT i{};
  i.type = INPUT_MOUSE;
  i.mi.dwFlags = flags;
  i.mi.mouseData = data;
  return i;
}

}  // namespace corvane::platform::testing
