// The focused top-level window as the window manager announces it (_NET_ACTIVE_WINDOW), read
// like any window of the enumeration (its process from _NET_WM_PID or the X-Resource extension).
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "platform/desktop_windows.hpp"
#include "platform/linux/window_records.hpp"

namespace corvane::platform {

namespace {

// Builds a snapshot in stages: find a window, read its records, then resolve its process to a file
// name through /proc. A stage that fails leaves its facts absent, and what was found before it
// stays in the result. The X connection and its atoms are kept between calls under one mutex.
std::optional<std::string> non_empty(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}

class X11DesktopWindows : public DesktopWindows {
 public:
  WindowSnapshot foreground() override {
    std::lock_guard lock(mu_);
    // Opened on first use and again after the connection broke; the atoms are made anew with it.
    if (!conn_ || !conn_->ok()) {
      conn_ = std::make_unique<x11::Connection>();
      atoms_ = std::make_unique<x11::Atoms>(*conn_);
    }
    WindowSnapshot snap;
    if (!conn_->ok()) return snap;
    auto& x = *conn_;
    xcb_window_t w = XCB_WINDOW_NONE;
    // An announced window of 0 ends as no window; the input focus is asked only when the property
    // is missing or empty.
    if (auto active = x.cardinals(x.root(), atoms_->active_window); active && !active->empty()) {
      w = (*active)[0];
    } else if (auto f = x11::reply(xcb_get_input_focus_reply(x.get(), xcb_get_input_focus(x.get()), nullptr))) {
      if (f->focus != XCB_INPUT_FOCUS_POINTER_ROOT && f->focus != XCB_WINDOW_NONE) w = f->focus;
    }
    if (w == XCB_WINDOW_NONE) return snap;
    snap.id = w;
    auto r = x11::read_window(x, *atoms_, w);
    // A window that vanished since the lookup leaves a snapshot with just its id.
    if (!r) return snap;
    if (r->window.process_id != 0) snap.process_id = r->window.process_id;
    snap.title = non_empty(r->window.title);
    snap.class_name = non_empty(r->window.class_name);
    if (snap.process_id) snap.executable = process_executable_name(*snap.process_id);
    snap.bounds = r->window.bounds;
    return snap;
  }

 private:
  std::mutex mu_;
  std::unique_ptr<x11::Connection> conn_;
  std::unique_ptr<x11::Atoms> atoms_;
};

}  // namespace

std::unique_ptr<DesktopWindows> open_desktop_windows() { return std::make_unique<X11DesktopWindows>(); }

std::optional<std::string> process_executable_name(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char buf[4096];
  auto n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  // readlink writes no terminating NUL, so the length must come from n.
  std::string path(buf, static_cast<std::size_t>(n));
  constexpr std::string_view deleted = " (deleted)";
  // Linux appends this once the running binary is unlinked: "/usr/bin/XTerm (deleted)" ends as
  // "xterm".
  if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
  auto slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  // Bytes from 0x80 up pass unchanged, which keeps UTF-8 names intact.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char ch) { return ch < 0x80 ? static_cast<char>(std::tolower(ch)) : static_cast<char>(ch); });
  return name;
}

}  // namespace corvane::platform
