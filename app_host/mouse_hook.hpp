#pragma once
// The voice-input mouse hook: presses and releases of the middle, back and forward buttons,
// system-wide, reported to every window as "corvane://voice-input-mouse-shortcut".
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "common/json.hpp"
#include "platform/mouse_buttons.hpp"
#include "shell/app.hpp"

namespace corvane::app_host {

inline constexpr std::string_view kVoiceInputMouseEvent = "corvane://voice-input-mouse-shortcut";

// {shortcut, button, state, ctrl, alt, shift, triggeredAt}
Answer voice_input_mouse_shortcut_payload(const platform::MouseButtonEvent& e, std::int64_t triggered_at);

using MouseWatchOpener = std::function<std::expected<std::unique_ptr<platform::MouseButtonWatcher>, std::string>()>;

// The hook thread's body: installs the watch, says so on `log`, and reports every event through
// `app` until the watch ends. A failed installation writes one line and returns.
void voice_input_mouse_hook_thread(const shell::AppHandle& app, const MouseWatchOpener& open, std::ostream& log);

}  // namespace corvane::app_host
