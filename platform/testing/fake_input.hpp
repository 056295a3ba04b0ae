#pragma once
// Scripted stand-ins for the mouse-button watch, the global hotkey and the desktop's windows:
// run() replays the scripted input, then returns as a closed connection would.
#include <atomic>
#include <vector>

#include "platform/desktop_windows.hpp"
#include "platform/global_hotkey.hpp"
#include "platform/mouse_buttons.hpp"

namespace corvane::platform::testing {

class FakeMouseButtonWatcher : public MouseButtonWatcher {
 public:
  explicit FakeMouseButtonWatcher(std::vector<MouseButtonEvent> script) : script_(std::move(script)) {}
  void run(const std::function<void(const MouseButtonEvent&)>& on_event) override {
    for (const auto& e : script_) {
      if (stopped_) break;
      on_event(e);
    }
  }
  void stop() override { stopped_ = true; }

 private:
  std::vector<MouseButtonEvent> script_;
  std::atomic<bool> stopped_{false};
};

class FakeGlobalHotkey : public GlobalHotkey {
 public:
  explicit FakeGlobalHotkey(int presses) : presses_(presses) {}
  void run(const std::function<void()>& on_press) override {
    for (int i = 0; i < presses_ && !stopped_; ++i) on_press();
  }
  void stop() override { stopped_ = true; }

 private:
  int presses_;
  std::atomic<bool> stopped_{false};
};

class FakeDesktopWindows : public DesktopWindows {
 public:
  WindowSnapshot foreground() override {
    ++reads;
    return front;
  }
  WindowSnapshot front;
  int reads = 0;
};

}  // namespace corvane::platform::testing
