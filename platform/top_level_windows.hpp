#pragma once
// The desktop's top-level windows (any program's): enumeration in stacking order and the few
// operations a program may ask of another program's window through the window manager.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_windows.hpp"

namespace corvane::platform {

// One top-level window as read at enumeration time.
struct TopLevelWindow {
  std::uint64_t id = 0;
  std::uint32_t process_id = 0;  // 0 when unknown
  std::string title;             // UTF-8, trimmed, may be empty
  std::string class_name;        // the class part of WM_CLASS, trimmed
  std::optional<WindowBounds> bounds;  // outer frame; absent when not positive
  bool visible = false;          // shown, or minimised (a minimised window still counts as shown)
  bool topmost = false;          // kept above others
};

enum class Stacking {
  KeepAbove,     // kept above other windows
  Normal,        // not kept above; stacking otherwise unchanged
  RaiseNormal,   // not kept above, raised to the top of the normal layer
};

class TopLevelWindows {
 public:
  virtual ~TopLevelWindows() = default;
  // Every top-level window, top of the stacking order first; an error when the desktop's
  // window list cannot be read at all.
  virtual std::expected<std::vector<TopLevelWindow>, std::string> list() = 0;
  // Whether the id still names a window.
  virtual bool exists(std::uint64_t window) = 0;
  virtual std::optional<WindowBounds> frame_bounds(std::uint64_t window) = 0;
  virtual bool is_minimized(std::uint64_t window) = 0;
  virtual bool is_topmost(std::uint64_t window) = 0;
  // Un-minimises the window.
  virtual void restore(std::uint64_t window) = 0;
  // The window in front (the active one), if any.
  virtual std::optional<std::uint64_t> foreground() = 0;
  // The window this one is attached to as a transient (its owner), if any.
  virtual std::optional<std::uint64_t> owner(std::uint64_t window) = 0;
  // Whether the window manager draws a title bar and frame for the window.
  virtual bool has_decorations(std::uint64_t window) = 0;
  // Asks for (or against) the title bar, frame, system buttons and user resizing.
  virtual void set_decorations(std::uint64_t window, bool on) = 0;
  // Puts the window's outer frame at `outer` with the given stacking, without activating it;
  // returns once the window manager has applied it or a short time has passed.
  virtual std::expected<void, std::string> place(std::uint64_t window, Stacking stacking, const WindowBounds& outer) = 0;
  // Asks the window to close as its close button would; an error when it cannot be asked.
  virtual std::expected<void, std::string> request_close(std::uint64_t window) = 0;
  // The lower-cased file name of a process's executable.
  virtual std::optional<std::string> process_executable(std::uint32_t pid) = 0;
};

// The desktop of $DISPLAY; an error text when it cannot be reached.
std::expected<std::unique_ptr<TopLevelWindows>, std::string> open_top_level_windows();

}  // namespace corvane::platform
