#pragma once
// System-wide observation of the middle, back and forward mouse buttons, whichever program has
// the focus. Only observes: no event is taken away from its target.
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace corvane::platform {

enum class MouseButton { Middle, Back, Forward };

struct MouseButtonEvent {
  MouseButton button = MouseButton::Middle;
  bool pressed = false;
  // The modifier keys held at the moment the event was read.
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
};

class MouseButtonWatcher {
 public:
  virtual ~MouseButtonWatcher() = default;
  // Delivers events on the calling thread until stop() is called or the desktop connection ends.
  virtual void run(const std::function<void(const MouseButtonEvent&)>& on_event) = 0;
  // May be called from any thread.
  virtual void stop() = 0;
};

// The error is the system's text when the watch cannot be installed.
std::expected<std::unique_ptr<MouseButtonWatcher>, std::string> watch_mouse_buttons();

}  // namespace corvane::platform
