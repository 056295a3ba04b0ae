#pragma once
#include <string>
#include <vector>

namespace corvane::shell {

struct WindowEvent {
  enum class Kind {
    CloseRequested,
    Destroyed,
    Moved,
    Resized,
    Focused,
    Blurred,
    Minimized,
    Restored,
    Shown,
    Hidden,
    ScaleChanged,
    ThemeChanged,
    DragEnter,
    DragOver,
    DragLeave,
    DragDrop,
  };
  Kind kind;
  // DragDrop: the dropped paths as the platform reported them (raw bytes, may be invalid UTF-8).
  std::vector<std::string> paths;
};

}  // namespace corvane::shell
