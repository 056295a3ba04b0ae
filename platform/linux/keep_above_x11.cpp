// Keep-above through the EWMH _NET_WM_STATE protocol: a mapped window asks the window manager
// with a client message; an unmapped one carries the state in its property for the mapping.
#include <algorithm>
#include <mutex>

#include "platform/keep_above.hpp"
#include "platform/linux/xcb_util.hpp"

namespace corvane::platform {

namespace {

std::mutex g_mu;
std::unique_ptr<x11::Connection> g_conn;

// One connection for the whole process (its atoms interned once): this runs on every window
// event of every window, and each reply it waits for is a round trip to the X server.
x11::Connection* shared_connection() {
  if (!g_conn || !g_conn->ok()) g_conn = std::make_unique<x11::Connection>();
  return g_conn->ok() ? g_conn.get() : nullptr;
}

// The window's attributes and its _NET_WM_STATE, asked together: one round trip, not two.
struct WindowState {
  x11::Reply<xcb_get_window_attributes_reply_t> attrs{nullptr, &std::free};
  std::optional<std::vector<std::uint32_t>> atoms;  // nullopt: no such property of 32-bit items
};

WindowState read_state(x11::Connection& x, xcb_window_t w) {
  auto* c = x.get();
  auto attrs_ck = xcb_get_window_attributes(c, w);
  auto state_ck = xcb_get_property(c, 0, w, x.atom("_NET_WM_STATE"), XCB_ATOM_ANY, 0, 1u << 20);
  WindowState out;
  out.attrs = x11::reply(xcb_get_window_attributes_reply(c, attrs_ck, nullptr));
  out.atoms = x11::cardinals_of(x11::reply(xcb_get_property_reply(c, state_ck, nullptr)).get());
  return out;
}

}  // namespace

std::expected<void, std::string> set_keep_above(std::uint64_t window, bool on) {
  std::lock_guard lock(g_mu);
  auto* x = shared_connection();
  if (!x) return std::unexpected(x11::Connection().failure());
  auto* c = x->get();
  auto w = static_cast<xcb_window_t>(window);
  auto state = x->atom("_NET_WM_STATE");
  auto above = x->atom("_NET_WM_STATE_ABOVE");
  auto [attrs, atoms] = read_state(*x, w);
  if (!attrs) return std::unexpected("the window does not exist");

  if (attrs->map_state == XCB_MAP_STATE_UNMAPPED) {
    std::vector<std::uint32_t> list = atoms.value_or(std::vector<std::uint32_t>{});
    std::erase(list, above);
    if (on) list.push_back(above);
    auto ck = xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, w, state, XCB_ATOM_ATOM, 32,
                                          static_cast<std::uint32_t>(list.size()), list.data());
    if (auto err = x11::reply(xcb_request_check(c, ck))) return std::unexpected(x11::error_text(err.get()));
    return {};
  }

  // Already as wanted: no request (this runs on every window event).
  if (atoms) {
    bool is_above = std::ranges::find(*atoms, above) != atoms->end();
    if (is_above == on) return {};
  } else if (!on) {
    return {};
  }

  xcb_client_message_event_t msg{};
  msg.response_type = XCB_CLIENT_MESSAGE;
  msg.format = 32;
  msg.window = w;
  msg.type = state;
  msg.data.data32[0] = on ? 1 : 0;  // _NET_WM_STATE_ADD / _REMOVE
  msg.data.data32[1] = above;
  msg.data.data32[2] = 0;
  msg.data.data32[3] = 1;  // from a normal application
  auto ck = xcb_send_event_checked(c, 0, x->root(),
                                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                   reinterpret_cast<const char*>(&msg));
  if (auto err = x11::reply(xcb_request_check(c, ck))) return std::unexpected(x11::error_text(err.get()));
  return {};
}

std::optional<bool> is_keep_above(std::uint64_t window) {
  std::lock_guard lock(g_mu);
  auto* x = shared_connection();
  if (!x) return std::nullopt;
  auto [attrs, atoms] = read_state(*x, static_cast<xcb_window_t>(window));
  if (!attrs) return std::nullopt;
  if (!atoms) return false;
  return std::ranges::find(*atoms, x->atom("_NET_WM_STATE_ABOVE")) != atoms->end();
}

}  // namespace corvane::platform
