/*
 * Runs the global Ctrl+0 hotkey and reports the window that was in front at each press.
 * Registration comes first; if it fails, the desktop reader is not opened and the function
 * returns. After that each press flows through one callback: snapshot, log line, then the event
 * for the application. The two formatters read the same snapshot and differ in how they mark an
 * absent fact, a dash in the log and null in the event.
 */
#include "external_bridge/hotkey_thread.hpp"

#include <chrono>
#include <iostream>

#include <fmt/format.h>

#include "common/time.hpp"
#include "external_bridge/window_search.hpp"

namespace corvane::external_bridge {

namespace {

const char* const kDash = "\u2014";

template <class T>
Answer or_null(const std::optional<T>& v) {
  return v ? Answer(*v) : Answer(nullptr);
}

}  // namespace

Answer to_json(const BridgeHotkeyEvent& e) {
  const auto& w = e.window;
  Answer a = Answer::object();
  a["triggeredAt"] = e.triggered_at;
  // Written as text through hwnd_text, the form the docking answers use for handles too.
  a["hwnd"] = w.id ? Answer(hwnd_text(static_cast<Hwnd>(*w.id))) : Answer(nullptr);
  a["processId"] = or_null(w.process_id);
  a["processExecutable"] = or_null(w.executable);
  a["title"] = or_null(w.title);
  a["className"] = or_null(w.class_name);
  if (w.bounds) {
    Answer b = Answer::object();
    b["left"] = w.bounds->left;
    b["top"] = w.bounds->top;
    b["width"] = w.bounds->width;
    b["height"] = w.bounds->height;
    a["bounds"] = b;
  } else {
    a["bounds"] = nullptr;
  }
  return a;
}

std::string fired_line(const BridgeHotkeyEvent& e) {
  const auto& w = e.window;
  auto text = [](const std::optional<std::string>& s) { return s ? *s : std::string(kDash); };
  std::string bounds = w.bounds ? fmt::format("{}x{} @ {}, {}", w.bounds->width, w.bounds->height, w.bounds->left,
                                              w.bounds->top)
                                : std::string(kDash);
  return fmt::format("\U0001F309 [bridge-hotkey] Ctrl+0 fired: hwnd={}, pid={}, exe={}, title={}, class={}, bounds={}",
                     w.id ? hwnd_text(static_cast<Hwnd>(*w.id)) : std::string(kDash),
                     w.process_id ? std::to_string(*w.process_id) : std::string(kDash), text(w.executable),
                     text(w.title), text(w.class_name), bounds);
}

BridgeHotkeyEvent capture_foreground_window_snapshot(platform::DesktopWindows& desktop) {
  BridgeHotkeyEvent e;
  // Taken before the window is queried, so a slow query does not shift the time of the press.
  e.triggered_at = common::unix_millis(std::chrono::system_clock::now());
  e.window = desktop.foreground();
  if (!e.window.id) e.window = {};  // no window in front: nothing else is known either
  return e;
}

HotkeyThreadDeps default_hotkey_thread_deps() {
  HotkeyThreadDeps d;
  d.register_hotkey = [] { return platform::register_global_hotkey(platform::KeyChord{.ctrl = true, .keysym = '0'}); };
  d.open_desktop = [] { return platform::open_desktop_windows(); };
  d.log = &std::cerr;
  return d;
}

void bridge_hotkey_thread(shell::AppHandle app, const HotkeyThreadDeps& deps) {
  // A null log pointer means standard error, so a partly filled deps still logs.
  std::ostream& log = deps.log ? *deps.log : std::cerr;
  auto hotkey = deps.register_hotkey();
  if (!hotkey) {
    log << "\U0001F309 [bridge-hotkey] Ctrl+0 registration failed\n" << std::flush;
    return;
  }
  log << "\U0001F309 [bridge-hotkey] Ctrl+0 registration active\n" << std::flush;
  auto desktop = deps.open_desktop();
  (*hotkey)->run([&] {
    auto snap = capture_foreground_window_snapshot(*desktop);
    log << fired_line(snap) << "\n" << std::flush;
    // Without an application the line is still logged; just the event is skipped.
    if (!app) return;
    try {
      app->emit(kBridgeHotkeyEvent, to_json(snap));
    } catch (...) {
      // A failed emission is dropped; the next press is handled as usual.
    }
  });
}

}  // namespace corvane::external_bridge
