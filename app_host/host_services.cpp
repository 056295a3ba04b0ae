/*
 * Passes window-power requests on to the object behind window_power() and starts the two input
 * threads, which are detached and never joined.
 */
#include "app_host/host_services.hpp"

#include <iostream>
#include <mutex>
#include <thread>

#include "app_host/mouse_hook.hpp"
#include "app_host/window_power.hpp"
#include "external_bridge/hotkey_thread.hpp"

namespace corvane::app_host {

void apply_window_power_state(const shell::AppHandle& app) { window_power().apply(app); }

void release_power_request() { window_power().release(); }

void start_bridge_hotkey_thread(shell::AppHandle app) {
  // The thread owns its handle by move, because the caller's parameter is gone once this function
  // returns.
  std::thread([app = std::move(app)] {
    external_bridge::bridge_hotkey_thread(app, external_bridge::default_hotkey_thread_deps());
  }).detach();
}

namespace {
// Set once, when the hook thread starts; the handle its reports go through.
std::once_flag g_hook_once;
shell::AppHandle g_hook_app;
}  // namespace

void start_voice_input_mouse_hook_thread(shell::AppHandle app) {
  std::call_once(g_hook_once, [&] {
    // Stored before the thread starts, so the thread reads it without a lock. A later call does
    // nothing and its handle is not kept.
    g_hook_app = std::move(app);
    std::thread([] {
      voice_input_mouse_hook_thread(g_hook_app, [] { return platform::watch_mouse_buttons(); }, std::cerr);
    }).detach();
  });
}

}  // namespace corvane::app_host
