#pragma once
// Start-up of the host: the shell with its plugins, hooks and command entry, and the glue that
// the shell calls back.
#include <expected>
#include <string>

#include "shell/app.hpp"
#include "shell/events.hpp"
#include "shell/invoke.hpp"

namespace corvane::app_host {

// The process entry's one call: builds the shell and runs its event loop. Every failure ends
// the process with exit code 101.
void run();

// The setup hook: starts the hotkey and mouse-hook threads; always succeeds.
std::expected<void, std::string> on_app_setup(shell::AppHandle app);

// The window-event listener of every window.
void on_window_event(const shell::AppHandle& app, const shell::WindowHandle& window, const shell::WindowEvent& event);

// Keeps the power state in step with the windows, and gives the close request and file drops of
// "main" their meaning.
void handle_main_window_event(const shell::AppHandle& app, const shell::WindowHandle& window,
                              const shell::WindowEvent& event);

// The command entry for every call not addressed to a plugin.
bool invoke_entry(shell::Invocation& call);

// A path's text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(const std::string& bytes);
// Whether the text is empty once Unicode white space is removed from both ends.
bool blank_after_trim(const std::string& utf8);

}  // namespace corvane::app_host
