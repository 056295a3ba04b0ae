/*
 * Opens one X connection, queues the creation of the windows with their titles, class and process
 * id, then waits up to a minute until each carries WM_STATE. The polling helper comes in through
 * x11_test_window.hpp. If the connection fails, the constructor stops early with no ids, which
 * ok() reports. The windows belong to the connection, so the ids are good only while the object
 * lives.
 */
#pragma once
// For X11 tests and benchmarks: many top-level windows of this process on one connection, mapped
// and managed by the window manager, destroyed with the object.
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/testing/x11_test_window.hpp"

namespace corvane::platform::testing {

class X11WindowCrowd {
 public:
  explicit X11WindowCrowd(int count, const std::string& title_prefix = "crowd window ") {
    c_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c_)) return;
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    root_ = screen->root;
    const auto pid = static_cast<std::uint32_t>(::getpid());
    // Looked up once before the loop, since each lookup waits for a reply from the server.
    const auto net_name = atom("_NET_WM_NAME"), utf8 = atom("UTF8_STRING"), wm_pid = atom("_NET_WM_PID");
    for (int i = 0; i < count; ++i) {
      auto id = xcb_generate_id(c_);
      std::uint32_t values[] = {screen->white_pixel};
      xcb_create_window(c_, XCB_COPY_FROM_PARENT, id, root_, static_cast<std::int16_t>(10 + (i % 40) * 20),
                        static_cast<std::int16_t>(10 + (i % 30) * 20), 200, 150, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                        screen->root_visual, XCB_CW_BACK_PIXEL, values);
      std::string title = title_prefix + std::to_string(i);
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id, net_name, utf8, 8, static_cast<std::uint32_t>(title.size()), title.data());
      // WM_CLASS holds two strings, each ended by a NUL. sizeof counts the literal's own final
      // NUL, so 5 + 1 + 5 + 1 = 12 bytes are sent.
      const char cls[] = "crowd\0Crowd";
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof cls, cls);
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id, wm_pid, XCB_ATOM_CARDINAL, 32, 1, &pid);
      xcb_map_window(c_, id);
      ids_.push_back(id);
    }
    xcb_flush(c_);
    // Ready once the window manager has taken on every one of them (it sets WM_STATE on each;
    // a listed id alone could still be a destroyed window of an earlier connection).
    const auto wm_state = atom("WM_STATE");
    eventually(
        [&] {
          // The requests all go out before the first reply is read, so a pass over hundreds of
          // windows costs about one round trip instead of one for each.
          std::vector<xcb_get_property_cookie_t> asks;
          for (auto id : ids_) asks.push_back(xcb_get_property(c_, 0, id, wm_state, XCB_ATOM_ANY, 0, 2));
          std::size_t managed = 0;
          for (auto ck : asks) {
            auto* r = xcb_get_property_reply(c_, ck, nullptr);
            // A window without the property answers with type None; a missing reply counts as not
            // managed.
            managed += r && r->type != XCB_ATOM_NONE;
            std::free(r);
          }
          return managed == ids_.size();
        },
        std::chrono::seconds(60));
  }
  ~X11WindowCrowd() {
    // After a failed connection ids_ is empty, yet xcb_disconnect is still needed to free what
    // xcb_connect returned.
    if (!c_) return;
    for (auto id : ids_) xcb_destroy_window(c_, id);
    xcb_flush(c_);
    xcb_disconnect(c_);
  }
  X11WindowCrowd(const X11WindowCrowd&) = delete;
  X11WindowCrowd& operator=(const X11WindowCrowd&) = delete;

  bool ok() const { return c_ && !xcb_connection_has_error(c_) && !ids_.empty(); }
  const std::vector<xcb_window_t>& ids() const { return ids_; }

 private:
  xcb_atom_t atom(const char* name) {
    auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t a = r ? r->atom : 0;
    std::free(r);
    return a;
  }

  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
  std::vector<xcb_window_t> ids_;
};

}  // namespace corvane::platform::testing
