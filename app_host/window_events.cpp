#include <cstdint>

#include "app_host/app.hpp"
#include "app_host/dispatcher.hpp"
#include "app_host/host_services.hpp"

namespace corvane::app_host {

namespace {

// Decodes one UTF-8 sequence at `i`; -1 when it is invalid (overlong, surrogate, out of range).
std::int32_t decode(const std::string& s, std::size_t& i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int len = (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : (c & 0xf8) == 0xf0 ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return -1;
  }
  std::int32_t cp = c & (0x7f >> len);
  for (int k = 1; k < len; ++k) {
    if ((b(i + k) & 0xc0) != 0x80) {
      i += k;
      return -1;
    }
    cp = (cp << 6) | (b(i + k) & 0x3f);
  }
  static const std::int32_t min_of[] = {0, 0, 0x80, 0x800, 0x10000};
  i += len;
  if (cp < min_of[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return -1;
  return cp;
}

bool is_white_space(std::int32_t cp) {
  return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f ||
         cp == 0x3000;
}

}  // namespace

std::string lossy_utf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t start = i;
    if (decode(bytes, i) < 0) out += "\xef\xbf\xbd";
    else out.append(bytes, start, i - start);
  }
  return out;
}

bool blank_after_trim(const std::string& utf8) {
  for (std::size_t i = 0; i < utf8.size();) {
    std::int32_t cp = decode(utf8, i);
    if (!is_white_space(cp)) return false;
  }
  return true;
}

void handle_main_window_event(const shell::AppHandle& app, const shell::WindowHandle& window,
                              const shell::WindowEvent& event) {
  try {
    apply_window_power_state(app);
  } catch (...) {
  }
  if (!window || window->label() != "main") return;
  using Kind = shell::WindowEvent::Kind;
  if (event.kind == Kind::CloseRequested) {
    try {
      release_power_request();
    } catch (...) {
    }
    for (const char* label : {"settings-v2-window", "dm-window"}) {
      try {
        if (auto w = app->window(label)) w->close();
      } catch (...) {
      }
    }
    return;
  }
  if (event.kind == Kind::DragDrop) {
    Answer paths = Answer::array();
    for (const auto& raw : event.paths) {
      std::string text = lossy_utf8(raw);
      if (!blank_after_trim(text)) paths.push_back(std::move(text));
    }
    if (paths.empty()) return;
    try {
      app->emit("cv://smart-attachment-file-drop", Answer{{"paths", std::move(paths)}});
    } catch (...) {
    }
  }
}

void on_window_event(const shell::AppHandle& app, const shell::WindowHandle& window, const shell::WindowEvent& event) {
  handle_main_window_event(app, window, event);
}

std::expected<void, std::string> on_app_setup(shell::AppHandle app) {
  start_bridge_hotkey_thread(app);
  start_voice_input_mouse_hook_thread(app);
  return {};
}

bool invoke_entry(shell::Invocation& call) { return invoke_handler(call); }

}  // namespace corvane::app_host
