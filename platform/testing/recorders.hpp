#pragma once
// For tests of the system-wide watchers: each runs its watcher on a thread of its own and keeps
// what it delivered.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/global_hotkey.hpp"
#include "platform/mouse_buttons.hpp"
#include "platform/testing/eventually.hpp"

namespace corvane::platform::testing {

class MouseRecorder {
 public:
  MouseRecorder() {
    auto w = watch_mouse_buttons();
    if (!w) {
      error = w.error();
      return;
    }
    watcher = std::move(*w);
    thread = std::thread([this] {
      watcher->run([this](const MouseButtonEvent& e) {
        std::lock_guard l(mu);
        events.push_back(e);
      });
    });
  }
  ~MouseRecorder() {
    if (watcher) watcher->stop();
    if (thread.joinable()) thread.join();
  }
  std::vector<MouseButtonEvent> take(std::size_t at_least) {
    eventually([&] {
      std::lock_guard l(mu);
      return events.size() >= at_least;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // anything extra would show now
    std::lock_guard l(mu);
    return std::exchange(events, {});
  }
  std::string error;
  std::unique_ptr<MouseButtonWatcher> watcher;
  std::thread thread;
  std::mutex mu;
  std::vector<MouseButtonEvent> events;
};

class HotkeyRecorder {
 public:
  explicit HotkeyRecorder(KeyChord chord) {
    auto h = register_global_hotkey(chord);
    if (!h) {
      error = h.error();
      return;
    }
    hotkey = std::move(*h);
    thread = std::thread([this] { hotkey->run([this] { ++presses; }); });
  }
  ~HotkeyRecorder() {
    if (hotkey) hotkey->stop();
    if (thread.joinable()) thread.join();
  }
  // Waits for the presses counted so far to reach `n` (a loaded machine may deliver late), then
  // a while longer so that one press too many would show.
  int settle(int n) {
    eventually([&] { return presses.load() >= n; }, std::chrono::seconds(30));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return presses.load();
  }
  std::string error;
  std::unique_ptr<GlobalHotkey> hotkey;
  std::thread thread;
  std::atomic<int> presses{0};
};

}  // namespace corvane::platform::testing
