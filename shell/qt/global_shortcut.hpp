#pragma once
// Global shortcuts through X11 key grabs on the root window, served by a thread of their own.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace corvane::shell::qt {

struct Accelerator {
  std::uint32_t keysym = 0;
  std::uint16_t modifiers = 0;  // X11 modifier mask
};

// "CommandOrControl+Shift+K", "Ctrl+0", "F9"; the error names what is not understood.
std::expected<Accelerator, std::string> parse_accelerator(const std::string& text);

class ShortcutGrabber {
 public:
  using Handler = std::function<void(const std::string& label, const std::string& shortcut, bool pressed)>;
  // nullptr when there is no X11 display.
  static std::shared_ptr<ShortcutGrabber> start(Handler handler);
  virtual ~ShortcutGrabber() = default;
  virtual std::expected<void, std::string> add(const std::string& label, const std::string& shortcut) = 0;
  virtual void remove(const std::string& shortcut) = 0;
  virtual bool is_registered(const std::string& shortcut) = 0;
};

}  // namespace corvane::shell::qt
