#pragma once
// The Qt WebEngine backend of the shell: builder, plugins, windows by label, the command bridge.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "shell/app.hpp"
#include "shell/context.hpp"
#include "shell/events.hpp"
#include "shell/invoke.hpp"

namespace corvane::shell::qt {

class Core;

// One "plugin:<name>|<command>" call after the permission check. Answer through resolve/reject,
// from any thread, once.
struct PluginCall {
  std::string plugin;
  std::string command;
  Json args;
  std::string label;  // the calling window
  AppHandle app;
  std::function<void(Answer)> resolve;
  std::function<void(std::string)> reject;
};

struct Plugin {
  std::string name;
  // Called on the GUI thread once the application exists (before any window).
  std::function<void(Core&)> init;
  // True when the plugin knows the command (and answers it).
  std::function<bool(Core&, PluginCall&)> handle;
};

Plugin opener(bool open_clicked_links);
Plugin fs();
Plugin shell_open();
Plugin dialog();
Plugin notification();
Plugin global_shortcut();

using SetupHook = std::function<std::expected<void, std::string>(AppHandle)>;
using WindowEventListener = std::function<void(const AppHandle&, const WindowHandle&, const WindowEvent&)>;

class Builder {
 public:
  Builder& plugin(Plugin p);
  Builder& setup(SetupHook hook);
  Builder& on_window_event(WindowEventListener listener);
  Builder& invoke_handler(InvokeHandler handler);
  // Runs the event loop; the exit code of the loop, or the reason the application could not start.
  std::expected<int, std::string> run(AppContext context);

  const std::vector<Plugin>& plugins() const { return plugins_; }

 private:
  std::vector<Plugin> plugins_;
  SetupHook setup_;
  std::vector<WindowEventListener> listeners_;
  InvokeHandler invoke_;
};

}  // namespace corvane::shell::qt
