/*
 * Holds one X connection and the small helpers built on it: atom lookup, property reads and error
 * texts. Each property read waits for its own reply, as does the first lookup of an atom. Waiter
 * lets one thread sleep until the X socket has something to read or another thread calls wake,
 * which it does through a pipe polled beside the socket.
 */
#include "platform/linux/xcb_util.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace corvane::platform::x11 {

Connection::Connection() {
  int screen_no = 0;
  conn_ = xcb_connect(nullptr, &screen_no);
  // xcb_connect returns an object even on failure; it is kept so that failure can query it and the
  // destructor can release it.
  if (xcb_connection_has_error(conn_)) return;
  auto it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
  for (int i = 0; i < screen_no && it.rem; ++i) xcb_screen_next(&it);
  if (it.rem) root_ = it.data->root;
}

Connection::~Connection() {
  if (conn_) xcb_disconnect(conn_);
}

std::string Connection::failure() const {
  if (!std::getenv("DISPLAY")) return "no X display (DISPLAY is not set)";
  if (!conn_ || xcb_connection_has_error(conn_)) return "cannot connect to the X display";
  return "";
}

xcb_atom_t Connection::atom(std::string_view name) {
  if (auto it = atoms_.find(std::string(name)); it != atoms_.end()) return it->second;
  auto r = reply(xcb_intern_atom_reply(
      conn_, xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
  // A failure is not stored, so the next call asks again.
  if (!r) return XCB_ATOM_NONE;
  atoms_.emplace(name, r->atom);
  return r->atom;
}

std::optional<Connection::Property> Connection::property(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
  auto r = reply(xcb_get_property_reply(conn_, xcb_get_property(conn_, 0, w, prop, type, 0, 1u << 20), nullptr));
  if (!r || r->type == XCB_ATOM_NONE) return std::nullopt;
  Property p;
  p.type = r->type;
  p.format = r->format;
  auto len = xcb_get_property_value_length(r.get());
  p.bytes.assign(static_cast<const char*>(xcb_get_property_value(r.get())), static_cast<std::size_t>(len));
  return p;
}

std::optional<std::vector<std::uint32_t>> Connection::cardinals(xcb_window_t w, xcb_atom_t prop) {
  auto r = reply(xcb_get_property_reply(conn_, xcb_get_property(conn_, 0, w, prop, XCB_ATOM_ANY, 0, 1u << 20), nullptr));
  return cardinals_of(r.get());
}

std::optional<std::vector<std::uint32_t>> cardinals_of(const xcb_get_property_reply_t* r) {
  if (!r || r->type == XCB_ATOM_NONE || r->format != 32) return std::nullopt;
  const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
  // The length is in bytes: 12 bytes make 3 values.
  return std::vector<std::uint32_t>(v, v + xcb_get_property_value_length(r) / 4);
}

std::string error_text(const xcb_generic_error_t* err) {
  if (!err) return "unknown X error";
  switch (err->error_code) {
    case XCB_ACCESS: return "BadAccess (another client holds it)";
    case XCB_VALUE: return "BadValue";
    case XCB_WINDOW: return "BadWindow";
    case XCB_MATCH: return "BadMatch";
    default: return "X error " + std::to_string(err->error_code);
  }
}

Waiter::Waiter() {
  if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
}

Waiter::~Waiter() {
  for (int fd : fds_)
    if (fd >= 0) ::close(fd);
}

// Returns false after wake or a failed poll. The pipe is not drained, so once woken, later calls
// return false too.
bool Waiter::wait(xcb_connection_t* c) {
  xcb_flush(c);
  pollfd p[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {fds_[0], POLLIN, 0}};
  for (;;) {
    int n = ::poll(p, fds_[0] >= 0 ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // A hang-up still returns true: the caller's next read sees the connection error.
    return !p[1].revents;
  }
}

void Waiter::wake() {
  if (fds_[1] >= 0) {
    // The pipe does not block: if it is full, a wake-up is already pending and the lost byte does
    // not matter.
    [[maybe_unused]] auto n = ::write(fds_[1], "x", 1);
  }
}

}  // namespace corvane::platform::x11
