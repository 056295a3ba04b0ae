/*
 * Turns mouse button events from the platform watcher into JSON payloads and emits them through
 * the application handle. The calling thread stays inside the watcher's run, and the callback
 * builds and sends each payload there. If the watcher cannot be opened, the reason goes to the log
 * and nothing is reported.
 */
#include "app_host/mouse_hook.hpp"

#include <chrono>

#include "common/time.hpp"

namespace corvane::app_host {

namespace {

std::string_view button_name(platform::MouseButton b) {
  switch (b) {
    case platform::MouseButton::Middle: return "MouseMiddle";
    case platform::MouseButton::Back: return "MouseBack";
    case platform::MouseButton::Forward: return "MouseForward";
  }
  // Reached only by a value outside the three enumerators.
  return "MouseMiddle";
}

}  // namespace

Answer voice_input_mouse_shortcut_payload(const platform::MouseButtonEvent& e, std::int64_t triggered_at) {
  // Modifiers are added in a fixed order, so one combination has one spelling: Ctrl, Shift and
  // Back give "CommandOrControl+Shift+MouseBack".
  std::string shortcut;
  if (e.ctrl) shortcut += "CommandOrControl+";
  if (e.alt) shortcut += "Alt+";
  if (e.shift) shortcut += "Shift+";
  shortcut += button_name(e.button);
  Answer a = Answer::object();
  a["shortcut"] = shortcut;
  a["button"] = button_name(e.button);
  a["state"] = e.pressed ? "Pressed" : "Released";
  a["ctrl"] = e.ctrl;
  a["alt"] = e.alt;
  a["shift"] = e.shift;
  a["triggeredAt"] = triggered_at;
  return a;
}

void voice_input_mouse_hook_thread(const shell::AppHandle& app, const MouseWatchOpener& open, std::ostream& log) {
  auto watcher = open();
  if (!watcher) {
    log << "[voice-input-mode] mouse hook registration failed: " << watcher.error() << "\n" << std::flush;
    return;
  }
  log << "[voice-input-mode] mouse hook active for middle/back/forward buttons\n" << std::flush;
  (*watcher)->run([&](const platform::MouseButtonEvent& e) {
    // Without a handle there is nowhere to send the event, so it is dropped while the watch goes
    // on.
    if (!app) return;
    try {
      app->emit(kVoiceInputMouseEvent,
                voice_input_mouse_shortcut_payload(e, common::unix_millis(std::chrono::system_clock::now())));
    } catch (...) {
      // An emit failure is not reported; the next button still is.
    }
  });
}

}  // namespace corvane::app_host
