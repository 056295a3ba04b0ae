#pragma once
// Facts about top-level windows of the desktop (any program's).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace corvane::platform {

struct WindowBounds {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// What can be read of one window; each fact is absent when it cannot be read.
struct WindowSnapshot {
  std::optional<std::uint64_t> id;
  std::optional<std::uint32_t> process_id;
  // The executable's file name in lower case ("xterm"), never a path.
  std::optional<std::string> executable;
  std::optional<std::string> title;
  std::optional<std::string> class_name;
  // The outer frame in screen pixels; absent when the width or the height is not positive.
  std::optional<WindowBounds> bounds;
};

class DesktopWindows {
 public:
  virtual ~DesktopWindows() = default;
  // The window that has the focus now; only `id`-less when there is none. Never fails.
  virtual WindowSnapshot foreground() = 0;
};

std::unique_ptr<DesktopWindows> open_desktop_windows();

// The lower-cased file name of a process's executable; absent when it cannot be read.
std::optional<std::string> process_executable_name(std::uint32_t pid);

}  // namespace corvane::platform
