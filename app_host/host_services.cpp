#include "app_host/host_services.hpp"

// Placeholders until the platform backends land: nothing to hold, nothing to start.
namespace corvane::app_host {

void apply_window_power_state(const shell::AppHandle&) {}
void release_power_request() {}
void start_bridge_hotkey_thread(shell::AppHandle) {}
void start_voice_input_mouse_hook_thread(shell::AppHandle) {}

}  // namespace corvane::app_host
