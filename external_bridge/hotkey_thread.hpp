#pragma once
// The Ctrl+0 hotkey thread: each press takes a snapshot of the window in front, writes one line
// about it and sends it to every window as "corvane://bridge-hotkey-ctrl0".
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "common/json.hpp"
#include "platform/desktop_windows.hpp"
#include "platform/global_hotkey.hpp"
#include "shell/app.hpp"

namespace corvane::external_bridge {

inline constexpr std::string_view kBridgeHotkeyEvent = "corvane://bridge-hotkey-ctrl0";

struct BridgeHotkeyEvent {
  std::int64_t triggered_at = 0;
  platform::WindowSnapshot window;
};

// {triggeredAt, hwnd, processId, processExecutable, title, className, bounds}; absent facts null.
Answer to_json(const BridgeHotkeyEvent& e);
// "🌉 [bridge-hotkey] Ctrl+0 fired: hwnd=…, pid=…, exe=…, title=…, class=…, bounds=…" ("—" when absent).
std::string fired_line(const BridgeHotkeyEvent& e);

// The time first, then the window in front.
BridgeHotkeyEvent capture_foreground_window_snapshot(platform::DesktopWindows& desktop);

struct HotkeyThreadDeps {
  std::function<std::expected<std::unique_ptr<platform::GlobalHotkey>, std::string>()> register_hotkey;
  std::function<std::unique_ptr<platform::DesktopWindows>()> open_desktop;
  std::ostream* log = nullptr;
};
// Ctrl+0 on the desktop, the real window reader and standard error.
HotkeyThreadDeps default_hotkey_thread_deps();

// The thread's body; returns when registration fails or the hotkey's loop ends.
void bridge_hotkey_thread(shell::AppHandle app, const HotkeyThreadDeps& deps);

}  // namespace corvane::external_bridge
