#pragma once
// Small helpers over one xcb connection; each long-lived input thread opens its own.
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvane::platform::x11 {

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Reply<T> reply(T* r) {
  return Reply<T>(r, &std::free);
}

class Connection {
 public:
  // Connects to $DISPLAY; check ok() before use.
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool ok() const { return conn_ && !xcb_connection_has_error(conn_); }
  // Why ok() is false, for logs and error texts.
  std::string failure() const;
  xcb_connection_t* get() const { return conn_; }
  xcb_window_t root() const { return root_; }

  // Interned once per connection: an atom does not change while the connection lives.
  xcb_atom_t atom(std::string_view name);
  // A property's raw bytes with its type and format; nullopt when absent.
  struct Property {
    xcb_atom_t type = 0;
    std::uint8_t format = 0;
    std::string bytes;
  };
  std::optional<Property> property(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type = XCB_ATOM_ANY);
  std::optional<std::vector<std::uint32_t>> cardinals(xcb_window_t w, xcb_atom_t prop);

 private:
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
  std::unordered_map<std::string, xcb_atom_t> atoms_;
};

// A property reply's items when it holds 32-bit ones; nullopt when absent or of another format.
std::optional<std::vector<std::uint32_t>> cardinals_of(const xcb_get_property_reply_t* r);

// The text of an X error code ("BadAccess (a client already holds the key)").
std::string error_text(const xcb_generic_error_t* err);

// Sleeps on the connection and a wake pipe; answers false when woken or the connection failed.
class Waiter {
 public:
  Waiter();
  ~Waiter();
  // Waits until the connection has data (true) or wake() was called / an error occurred (false).
  bool wait(xcb_connection_t* c);
  void wake();

 private:
  int fds_[2] = {-1, -1};
};

}  // namespace corvane::platform::x11
