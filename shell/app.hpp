#pragma once
// Backend-neutral view of the desktop application shell. Everything here may be used from any
// thread: the backend marshals window operations and emits onto its main thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace corvane::shell {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  // Asks the window to close the way the user's close button does (close request event first).
  virtual void close() = 0;
  virtual void destroy() = 0;
  virtual void show() = 0;
  virtual void set_focus() = 0;
  // nullopt when the state cannot be read.
  virtual std::optional<bool> is_visible() const = 0;
  virtual std::optional<bool> is_minimized() const = 0;
  // Keep-above state of the window; false answer means the platform refused it.
  virtual bool set_always_on_top(bool on) = 0;
  // The native window id (an X11 window id on Linux), 0 when the window has none yet.
  virtual std::uint64_t native_handle() const = 0;
  // Outer frame position and inner (client area) geometry in physical screen pixels.
  virtual std::optional<Rect> outer_bounds() const = 0;
  virtual std::optional<Rect> inner_bounds() const = 0;
  virtual double scale_factor() const = 0;
};

using WindowHandle = std::shared_ptr<Window>;

// Folders the shell resolves for the application (named after its identifier).
struct AppPaths {
  std::filesystem::path app_local_data;  // e.g. ~/.local/share/com.velkoran.corvane
  std::filesystem::path app_data;        // roaming data; on Linux ~/.config/com.velkoran.corvane
  std::filesystem::path resource;        // the executable's resource folder
  std::filesystem::path download;
  std::filesystem::path document;
  std::filesystem::path executable_dir;
};

class App {
 public:
  virtual ~App() = default;
  // An event for every listener of every window.
  virtual void emit(std::string_view event, const Answer& payload) = 0;
  // An event for the listeners of one window label.
  virtual void emit_to(std::string_view label, std::string_view event, const Answer& payload) = 0;
  virtual WindowHandle window(std::string_view label) = 0;
  virtual std::vector<WindowHandle> windows() = 0;
  virtual AppPaths paths() const = 0;
  // Ends the event loop; the process exits with `code`.
  virtual void exit(int code) = 0;
};

using AppHandle = std::shared_ptr<App>;

}  // namespace corvane::shell
