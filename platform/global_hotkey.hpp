#pragma once
// A system-wide key combination, delivered whichever window has the focus.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace corvane::platform {

struct KeyChord {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
  // An X keysym (Latin-1 characters are their own code: '0' is 0x30).
  std::uint32_t keysym = 0;
};

class GlobalHotkey {
 public:
  virtual ~GlobalHotkey() = default;
  // Calls on_press once per press (a held key's auto-repeat is not a new press) on the calling
  // thread, until stop() is called or the desktop connection ends. The chord is released then.
  virtual void run(const std::function<void()>& on_press) = 0;
  // May be called from any thread.
  virtual void stop() = 0;
};

// Fails with the system's text when the chord cannot be registered (another program holds it).
std::expected<std::unique_ptr<GlobalHotkey>, std::string> register_global_hotkey(const KeyChord& chord);

}  // namespace corvane::platform
