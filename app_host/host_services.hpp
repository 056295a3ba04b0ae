#pragma once
// Services of the host that the shell glue calls: the keep-awake request and always-on-top kept
// in step with the windows, and the two long-lived input threads started by the setup hook.
#include "shell/app.hpp"

namespace corvane::app_host {

// Re-applies the always-on-top choice to every window and re-evaluates the keep-awake request.
void apply_window_power_state(const shell::AppHandle& app);
// Drops the keep-awake request if one is held.
void release_power_request();

// Started once by the setup hook; each runs detached for the life of the process.
void start_bridge_hotkey_thread(shell::AppHandle app);
void start_voice_input_mouse_hook_thread(shell::AppHandle app);

}  // namespace corvane::app_host
