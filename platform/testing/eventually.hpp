#pragma once
#include <chrono>
#include <thread>

namespace corvane::platform::testing {

// Polls `pred` for up to `limit`: long, since a loaded machine's window manager and X server may
// take seconds to answer; a condition that holds ends the wait at once.
template <class F>
bool eventually(F pred, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

}  // namespace corvane::platform::testing
