// Keep-above through the EWMH _NET_WM_STATE protocol: a mapped window asks the window manager
// with a client message; an unmapped one carries the state in its property for the mapping.
#include <algorithm>
#include <mutex>

#include "platform/keep_above.hpp"
#include "platform/linux/xcb_util.hpp"

namespace corvane::platform {

namespace {

// One connection for the whole process, with the two atoms interned once: this runs on every
// window event of every window, and each reply it waits for is a round trip to the X server.
struct Shared {
  std::unique_ptr<x11::Connection> conn;
  xcb_atom_t state = XCB_ATOM_NONE;
  xcb_atom_t above = XCB_ATOM_NONE;
};

std::mutex g_mu;
Shared g_shared;

Shared* shared() {
  auto& s = g_shared;
  if (!s.conn || !s.conn->ok()) {
    s.conn = std::make_unique<x11::Connection>();
    s.state = s.above = XCB_ATOM_NONE;
  }
  if (!s.conn->ok()) return nullptr;
  if (s.state == XCB_ATOM_NONE || s.above == XCB_ATOM_NONE) {
    auto* c = s.conn->get();
    auto intern = [c](std::string_view name) {
      return xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data());
    };
    auto state = intern("_NET_WM_STATE"), above = intern("_NET_WM_STATE_ABOVE");
    auto rs = x11::reply(xcb_intern_atom_reply(c, state, nullptr));
    auto ra = x11::reply(xcb_intern_atom_reply(c, above, nullptr));
    s.state = rs ? rs->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    s.above = ra ? ra->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  }
  return &s;
}

// The window's attributes and its _NET_WM_STATE, asked together: one round trip, not two.
struct WindowState {
  x11::Reply<xcb_get_window_attributes_reply_t> attrs{nullptr, &std::free};
  std::optional<std::vector<std::uint32_t>> atoms;  // nullopt: no such property of 32-bit items
};

WindowState read_state(Shared& s, xcb_window_t w) {
  auto* c = s.conn->get();
  auto attrs_ck = xcb_get_window_attributes(c, w);
  auto state_ck = xcb_get_property(c, 0, w, s.state, XCB_ATOM_ANY, 0, 1u << 20);
  WindowState out;
  out.attrs = x11::reply(xcb_get_window_attributes_reply(c, attrs_ck, nullptr));
  auto prop = x11::reply(xcb_get_property_reply(c, state_ck, nullptr));
  if (prop && prop->type != XCB_ATOM_NONE && prop->format == 32) {
    const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(prop.get()));
    out.atoms.emplace(v, v + xcb_get_property_value_length(prop.get()) / 4);
  }
  return out;
}

}  // namespace

std::expected<void, std::string> set_keep_above(std::uint64_t window, bool on) {
  std::lock_guard lock(g_mu);
  auto* s = shared();
  if (!s) return std::unexpected(x11::Connection().failure());
  auto* c = s->conn->get();
  auto w = static_cast<xcb_window_t>(window);
  auto [attrs, atoms] = read_state(*s, w);
  if (!attrs) return std::unexpected("the window does not exist");

  if (attrs->map_state == XCB_MAP_STATE_UNMAPPED) {
    std::vector<std::uint32_t> list = atoms.value_or(std::vector<std::uint32_t>{});
    std::erase(list, s->above);
    if (on) list.push_back(s->above);
    auto ck = xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, w, s->state, XCB_ATOM_ATOM, 32,
                                          static_cast<std::uint32_t>(list.size()), list.data());
    if (auto err = x11::reply(xcb_request_check(c, ck))) return std::unexpected(x11::error_text(err.get()));
    return {};
  }

  // Already as wanted: no request (this runs on every window event).
  if (atoms) {
    bool is_above = std::ranges::find(*atoms, s->above) != atoms->end();
    if (is_above == on) return {};
  } else if (!on) {
    return {};
  }

  xcb_client_message_event_t msg{};
  msg.response_type = XCB_CLIENT_MESSAGE;
  msg.format = 32;
  msg.window = w;
  msg.type = s->state;
  msg.data.data32[0] = on ? 1 : 0;  // _NET_WM_STATE_ADD / _REMOVE
  msg.data.data32[1] = s->above;
  msg.data.data32[2] = 0;
  msg.data.data32[3] = 1;  // from a normal application
  auto ck = xcb_send_event_checked(c, 0, s->conn->root(),
                                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                   reinterpret_cast<const char*>(&msg));
  if (auto err = x11::reply(xcb_request_check(c, ck))) return std::unexpected(x11::error_text(err.get()));
  return {};
}

std::optional<bool> is_keep_above(std::uint64_t window) {
  std::lock_guard lock(g_mu);
  auto* s = shared();
  if (!s) return std::nullopt;
  auto [attrs, atoms] = read_state(*s, static_cast<xcb_window_t>(window));
  if (!attrs) return std::nullopt;
  if (!atoms) return false;
  return std::ranges::find(*atoms, s->above) != atoms->end();
}

}  // namespace corvane::platform
