// The focused top-level window as the window manager announces it (_NET_ACTIVE_WINDOW), with
// its process from _NET_WM_PID or, for clients that do not set it, from the X-Resource extension.
#include <xcb/res.h>

#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "platform/desktop_windows.hpp"
#include "platform/linux/text_util.hpp"
#include "platform/linux/xcb_util.hpp"

namespace corvane::platform {

namespace {

std::string latin1_to_utf8(const std::string& in) {
  std::string out;
  for (unsigned char ch : in) {
    if (ch < 0x80) {
      out += static_cast<char>(ch);
    } else {
      out += static_cast<char>(0xC0 | (ch >> 6));
      out += static_cast<char>(0x80 | (ch & 0x3F));
    }
  }
  return out;
}

std::optional<std::string> non_empty(std::string s) {
  s = text::trim(s);
  if (s.empty()) return std::nullopt;
  return s;
}

class X11DesktopWindows : public DesktopWindows {
 public:
  WindowSnapshot foreground() override {
    std::lock_guard lock(mu_);
    if (!conn_ || !conn_->ok()) conn_ = std::make_unique<x11::Connection>();
    WindowSnapshot snap;
    if (!conn_->ok()) return snap;
    auto& x = *conn_;
    xcb_window_t w = XCB_WINDOW_NONE;
    if (auto active = x.cardinals(x.root(), x.atom("_NET_ACTIVE_WINDOW")); active && !active->empty()) {
      w = (*active)[0];
    } else if (auto f = x11::reply(xcb_get_input_focus_reply(x.get(), xcb_get_input_focus(x.get()), nullptr))) {
      if (f->focus != XCB_INPUT_FOCUS_POINTER_ROOT && f->focus != XCB_WINDOW_NONE) w = f->focus;
    }
    if (w == XCB_WINDOW_NONE) return snap;
    snap.id = w;
    snap.process_id = pid_of(w);
    snap.title = title_of(w);
    snap.class_name = class_of(w);
    if (snap.process_id) snap.executable = process_executable_name(*snap.process_id);
    snap.bounds = frame_of(w);
    return snap;
  }

 private:
  std::optional<std::uint32_t> pid_of(xcb_window_t w) {
    auto& x = *conn_;
    if (auto pid = x.cardinals(w, x.atom("_NET_WM_PID")); pid && !pid->empty() && (*pid)[0] != 0) return (*pid)[0];
    const auto* ext = xcb_get_extension_data(x.get(), &xcb_res_id);
    if (!ext || !ext->present) return std::nullopt;
    xcb_res_client_id_spec_t spec{w, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    auto r = x11::reply(xcb_res_query_client_ids_reply(x.get(), xcb_res_query_client_ids(x.get(), 1, &spec), nullptr));
    if (!r) return std::nullopt;
    for (auto it = xcb_res_query_client_ids_ids_iterator(r.get()); it.rem; xcb_res_client_id_value_next(&it)) {
      if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) && xcb_res_client_id_value_value_length(it.data) >= 1) {
        auto pid = *xcb_res_client_id_value_value(it.data);
        if (pid != 0) return pid;
      }
    }
    return std::nullopt;
  }

  std::optional<std::string> title_of(xcb_window_t w) {
    auto& x = *conn_;
    if (auto p = x.property(w, x.atom("_NET_WM_NAME"), x.atom("UTF8_STRING")); p && p->format == 8)
      if (auto t = non_empty(p->bytes)) return t;
    if (auto p = x.property(w, XCB_ATOM_WM_NAME); p && p->format == 8)
      return non_empty(p->type == XCB_ATOM_STRING ? latin1_to_utf8(p->bytes) : p->bytes);
    return std::nullopt;
  }

  std::optional<std::string> class_of(xcb_window_t w) {
    auto p = conn_->property(w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    if (!p || p->format != 8) return std::nullopt;
    // "instance\0Class\0": the class part names the application the way a window class does.
    auto nul = p->bytes.find('\0');
    std::string cls = nul == std::string::npos ? p->bytes : p->bytes.substr(nul + 1);
    return non_empty(latin1_to_utf8(cls));
  }

  std::optional<WindowBounds> frame_of(xcb_window_t w) {
    auto& x = *conn_;
    auto geo = x11::reply(xcb_get_geometry_reply(x.get(), xcb_get_geometry(x.get(), w), nullptr));
    if (!geo) return std::nullopt;
    auto pos = x11::reply(
        xcb_translate_coordinates_reply(x.get(), xcb_translate_coordinates(x.get(), w, x.root(), 0, 0), nullptr));
    if (!pos) return std::nullopt;
    WindowBounds b{pos->dst_x, pos->dst_y, geo->width, geo->height};
    if (auto ext = x.cardinals(w, x.atom("_NET_FRAME_EXTENTS")); ext && ext->size() >= 4) {
      const auto& e = *ext;  // left, right, top, bottom
      b.left -= static_cast<int>(e[0]);
      b.top -= static_cast<int>(e[2]);
      b.width += static_cast<int>(e[0] + e[1]);
      b.height += static_cast<int>(e[2] + e[3]);
    }
    if (b.width <= 0 || b.height <= 0) return std::nullopt;
    return b;
  }

  std::mutex mu_;
  std::unique_ptr<x11::Connection> conn_;
};

}  // namespace

std::unique_ptr<DesktopWindows> open_desktop_windows() { return std::make_unique<X11DesktopWindows>(); }

std::optional<std::string> process_executable_name(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char buf[4096];
  auto n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  std::string path(buf, static_cast<std::size_t>(n));
  constexpr std::string_view deleted = " (deleted)";
  if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
  auto slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char ch) { return ch < 0x80 ? static_cast<char>(std::tolower(ch)) : static_cast<char>(ch); });
  return name;
}

}  // namespace corvane::platform
