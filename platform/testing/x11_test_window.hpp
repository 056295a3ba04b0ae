#pragma once
// For X11 tests: a real top-level window on $DISPLAY with a title and class, managed by the
// window manager, that can be brought to the front.
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/eventually.hpp"

namespace corvane::platform::testing {

inline bool have_display() { return std::getenv("DISPLAY") && *std::getenv("DISPLAY"); }

class X11TestWindow {
 public:
  struct Options {
    std::string title = "cv test window";
    std::string instance = "cvtest";
    std::string cls = "CvTest";
    int x = 100, y = 100, width = 320, height = 200;
    std::optional<std::uint32_t> pid = std::nullopt;  // written as _NET_WM_PID when given
    // Takes part in WM_DELETE_WINDOW and never acts on it: a close request leaves it open (the
    // window manager would kill a window that does not take part).
    bool ignores_close = false;
    // Left unmapped: never managed by the window manager, its properties are only its own.
    bool mapped = true;
  };

  explicit X11TestWindow(const Options& o) {
    c_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c_)) return;
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    root_ = screen->root;
    id_ = xcb_generate_id(c_);
    std::uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, id_, root_, static_cast<std::int16_t>(o.x), static_cast<std::int16_t>(o.y),
                      static_cast<std::uint16_t>(o.width), static_cast<std::uint16_t>(o.height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    set_string(atom("_NET_WM_NAME"), atom("UTF8_STRING"), o.title);
    set_string(XCB_ATOM_WM_NAME, XCB_ATOM_STRING, o.title);
    std::string wm_class = o.instance + '\0' + o.cls + '\0';
    set_string(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, wm_class);
    if (o.pid) xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id_, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &*o.pid);
    if (o.ignores_close) {
      xcb_atom_t del = atom("WM_DELETE_WINDOW");
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id_, atom("WM_PROTOCOLS"), XCB_ATOM_ATOM, 32, 1, &del);
    }
    // The position is the user's (USPosition | USSize): the window manager keeps it instead of
    // placing the window itself, so the tests know where it is.
    std::uint32_t hints[18] = {1 | 2, static_cast<std::uint32_t>(o.x), static_cast<std::uint32_t>(o.y),
                               static_cast<std::uint32_t>(o.width), static_cast<std::uint32_t>(o.height)};
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    if (!o.mapped) {
      xcb_flush(c_);
      return;
    }
    xcb_map_window(c_, id_);
    xcb_flush(c_);
    // Managed once the window manager has put its frame around it.
    eventually([&] { return !cardinals(id_, atom("_NET_FRAME_EXTENTS")).empty(); });
  }
  ~X11TestWindow() {
    if (c_) {
      if (id_) {
        xcb_destroy_window(c_, id_);
        xcb_flush(c_);
        // The server hands a closed connection's ids to the next one, so the next test window
        // often gets this one's id: while the window manager still counts this window as managed,
        // its late clean-up of this one (the frame taken away, the client put back at the corner)
        // would land on that new window.
        eventually(
            [&] {
              auto managed = cardinals(root_, atom("_NET_CLIENT_LIST"));
              return std::find(managed.begin(), managed.end(), id_) == managed.end();
            },
            std::chrono::seconds(10));
      }
      xcb_disconnect(c_);
    }
  }
  X11TestWindow(const X11TestWindow&) = delete;
  X11TestWindow& operator=(const X11TestWindow&) = delete;

  bool ok() const { return c_ && !xcb_connection_has_error(c_) && id_; }
  xcb_window_t id() const { return id_; }

  // Asks the window manager to focus it (as a pager would) and waits until it is the active one.
  // The request is repeated: one sent before the window manager took the window on is dropped.
  bool activate() {
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = id_;
    m.type = atom("_NET_ACTIVE_WINDOW");
    m.data.data32[0] = 2;
    m.data.data32[1] = XCB_CURRENT_TIME;
    auto ask = [&] {
      xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                     reinterpret_cast<const char*>(&m));
      xcb_flush(c_);
    };
    ask();
    auto next_ask = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    return eventually([&] {
      auto a = cardinals(root_, atom("_NET_ACTIVE_WINDOW"));
      if (!a.empty() && a[0] == id_) return true;
      if (std::chrono::steady_clock::now() >= next_ask) {
        ask();
        next_ask = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      }
      return false;
    });
  }

  // Puts the pointer in the middle of the window, so that clicks land on it and not on the
  // desktop (whose menus would take the keyboard and pointer).
  bool point_at();

  std::vector<std::uint32_t> net_wm_state() { return cardinals(id_, atom("_NET_WM_STATE")); }
  void set_net_wm_state(const std::vector<std::uint32_t>& atoms) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id_, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(atoms.size()), atoms.data());
    xcb_flush(c_);
  }
  std::vector<std::uint32_t> frame_extents() { return cardinals(id_, atom("_NET_FRAME_EXTENTS")); }
  // The client area's top-left corner on the screen.
  std::pair<int, int> origin() {
    auto* r = xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, id_, root_, 0, 0), nullptr);
    std::pair<int, int> p{r ? r->dst_x : 0, r ? r->dst_y : 0};
    std::free(r);
    return p;
  }

  xcb_atom_t atom(const char* name) {
    auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t a = r ? r->atom : 0;
    std::free(r);
    return a;
  }

 private:
  void set_string(xcb_atom_t prop, xcb_atom_t type, const std::string& s) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id_, prop, type, 8, static_cast<std::uint32_t>(s.size()), s.data());
  }
  std::vector<std::uint32_t> cardinals(xcb_window_t w, xcb_atom_t prop) {
    auto* r = xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, prop, XCB_ATOM_ANY, 0, 64), nullptr);
    std::vector<std::uint32_t> out;
    if (r && r->format == 32) {
      auto* v = static_cast<std::uint32_t*>(xcb_get_property_value(r));
      out.assign(v, v + xcb_get_property_value_length(r) / 4);
    }
    std::free(r);
    return out;
  }

  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_window_t id_ = 0;
};

// Runs an xdotool command line; true when it succeeded.
inline bool xdotool(const std::string& args) { return std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()) == 0; }

inline bool X11TestWindow::point_at() {
  xcb_warp_pointer(c_, XCB_WINDOW_NONE, id_, 0, 0, 0, 0, 40, 40);
  xcb_flush(c_);
  return eventually([&] {
    auto* r = xcb_query_pointer_reply(c_, xcb_query_pointer(c_, id_), nullptr);
    bool inside = r && r->same_screen && r->win_x == 40 && r->win_y == 40;
    std::free(r);
    return inside;
  });
}

}  // namespace corvane::platform::testing
