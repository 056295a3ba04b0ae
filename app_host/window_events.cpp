/*
 * Reacts to window events: each one first refreshes the power state, then main's close request and
 * file drops get their own handling, and last the event may be forwarded to the pages of its
 * window. Dropped paths are raw bytes, so they are made valid UTF-8 before the blank test and
 * before they go into the JSON payload. Exceptions from the power, close and emit calls are
 * swallowed, so that one failing step doesn't stop the next.
 */
#include <cstdint>

#include "app_host/app.hpp"
#include "app_host/dispatcher.hpp"
#include "app_host/host_services.hpp"

namespace corvane::app_host {

namespace {

// Decodes one UTF-8 sequence at `i`; -1 for an invalid one, after consuming its maximal
// valid prefix (so a broken sequence becomes one replacement character, as browsers do).
std::int32_t decode(const std::string& s, std::size_t& i) {
  // Plain char may be signed; without the cast, bytes from 0x80 up would compare as negative
  // numbers.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int len;
  // The narrowed ranges below reject overlong forms after e0 and f0, surrogates after ed, and
  // values above U+10FFFF after f4.
  unsigned char lo = 0x80, hi = 0xbf;  // allowed range of the first continuation byte
  if (c >= 0xc2 && c <= 0xdf) len = 2;
  else if (c >= 0xe0 && c <= 0xef) {
    len = 3;
    if (c == 0xe0) lo = 0xa0;
    if (c == 0xed) hi = 0x9f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    len = 4;
    if (c == 0xf0) lo = 0x90;
    if (c == 0xf4) hi = 0x8f;
  } else {
    ++i;
    return -1;
  }
  // Keeps the payload bits of the first byte: the mask is 0x1f, 0x0f or 0x07 for length 2, 3 or 4.
  // For d0 9b that is 0x10, and the loop makes it 0x41b.
  std::int32_t cp = c & (0x7f >> len);
  for (int k = 1; k < len; ++k) {
    unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xbf;
    if (i + k >= s.size() || b(i + k) < min || b(i + k) > max) {
      // Steps over the k good bytes but not the offending one, which may start a sequence of its
      // own. k is at least 1, so callers always move forward.
      i += k;
      return -1;
    }
    cp = (cp << 6) | (b(i + k) & 0x3f);
  }
  i += len;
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
    // Valid sequences are copied as their original bytes; the code point itself is not needed.
    if (decode(bytes, i) < 0) out += "\xef\xbf\xbd";
    else out.append(bytes, start, i - start);
  }
  return out;
}

// True for an empty string too. An invalid sequence decodes to -1, which is not white space, so
// such text is not blank.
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
    // Runs for events of every window, before the filter on main, because any window can change
    // what is in view.
    apply_window_power_state(app);
  } catch (...) {
  }
  if (!window || window->label() != "main") return;
  using Kind = shell::WindowEvent::Kind;
  if (event.kind == Kind::CloseRequested) {
    try {
      // Has to come after the refresh above, which could otherwise take the request again while
      // main is still visible.
      release_power_request();
    } catch (...) {
    }
    for (const char* label : {"settings-v2-window", "dm-window"}) {
      // Each window has its own try, so a failure on settings still lets dm close.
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
      // The trim only decides whether to keep a path; the kept text retains its outer blanks.
      if (!blank_after_trim(text)) paths.push_back(std::move(text));
    }
    if (paths.empty()) return;
    try {
      app->emit("cv://smart-attachment-file-drop", Answer{{"paths", std::move(paths)}});
    } catch (...) {
    }
  }
}

// The window's own pages follow its position, size, scale and focus (a docked bridge window
// moves with the main window).
static void forward_to_own_pages(const shell::AppHandle& app, const shell::WindowHandle& window, const shell::WindowEvent& event) {
  using Kind = shell::WindowEvent::Kind;
  const char* name = nullptr;
  switch (event.kind) {
    case Kind::Moved: name = "cv://window-moved"; break;
    case Kind::Resized: name = "cv://window-resized"; break;
    case Kind::ScaleChanged: name = "cv://window-scale-changed"; break;
    case Kind::Focused: name = "cv://window-focused"; break;
    case Kind::Blurred: name = "cv://window-blurred"; break;
    default: return;
  }
  // Checked here again because the handler that runs before this one accepts an empty window.
  if (!app || !window) return;
  try {
    app->emit_to(window->label(), name, Answer::object());
  } catch (...) {
  }
}

void on_window_event(const shell::AppHandle& app, const shell::WindowHandle& window, const shell::WindowEvent& event) {
  handle_main_window_event(app, window, event);
  forward_to_own_pages(app, window, event);
}

std::expected<void, std::string> on_app_setup(shell::AppHandle app) {
  start_bridge_hotkey_thread(app);
  start_voice_input_mouse_hook_thread(app);
  return {};
}

bool invoke_entry(shell::Invocation& call) { return invoke_handler(call); }

}  // namespace corvane::app_host
