// Top-level windows through EWMH: the window manager's client list (stacking order when it keeps
// one), falling back to the children of the root window; one batch of requests per enumeration so
// that a desktop of a thousand windows costs one round trip, not thousands.
#include <xcb/res.h>

#include <QString>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <map>
#include <thread>

#include "platform/keep_above.hpp"
#include "platform/linux/window_records.hpp"
#include "platform/top_level_windows.hpp"

namespace corvane::platform {

namespace x11 {

namespace {

// First word of WM_STATE for an iconified window, as ICCCM defines it.
constexpr std::uint32_t kIconicState = 3;

// Motif hints: flags, functions, decorations, input mode, status.
constexpr std::uint32_t kMwmHintsFunctions = 1;
constexpr std::uint32_t kMwmHintsDecorations = 2;
constexpr std::uint32_t kMwmFuncAll = 1;
constexpr std::uint32_t kMwmDecorAll = 1;

std::string clean_text(const std::string& bytes) {
  // Invalid UTF-8 becomes U+FFFD; white space of any script is trimmed.
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).trimmed().toStdString();
}

// For properties of type STRING, which are Latin-1: every byte maps to one character, so no input
// is invalid.
std::string latin1_text(const std::string& bytes) {
  return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size())).trimmed().toStdString();
}

// Collects the answer to a request sent by ask. A property that is not set comes back as a reply
// of type None, so it and a failed request both give nullopt.
std::optional<Connection::Property> take(xcb_connection_t* c, xcb_get_property_cookie_t ck) {
  auto r = reply(xcb_get_property_reply(c, ck, nullptr));
  if (!r || r->type == XCB_ATOM_NONE) return std::nullopt;
  Connection::Property p;
  p.type = r->type;
  p.format = r->format;
  auto len = xcb_get_property_value_length(r.get());
  p.bytes.assign(static_cast<const char*>(xcb_get_property_value(r.get())), static_cast<std::size_t>(len));
  return p;
}

// Gives an empty vector for a missing property or one not made of 32-bit items, so callers need
// only test the size. Sixteen bytes become four words.
std::vector<std::uint32_t> words(const std::optional<Connection::Property>& p) {
  std::vector<std::uint32_t> out;
  if (!p || p->format != 32) return out;
  out.resize(p->bytes.size() / 4);
  std::memcpy(out.data(), p->bytes.data(), out.size() * 4);
  return out;
}

// Only queues the request; take fetches the answer. The length counts 4-byte units, so at most
// 65536 * 4 = 262144 bytes come back. If the property has another type than the one asked for, the
// server sends that type with no bytes.
xcb_get_property_cookie_t ask(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type = XCB_ATOM_ANY) {
  return xcb_get_property(c, 0, w, prop, type, 0, 1u << 16);
}

}  // namespace

// The two arrays pair up by index: names[i] is stored through targets[i], so an atom must be added
// at the same place in both. The first loop sends all requests and the second collects them, which
// costs one round trip in total.
Atoms::Atoms(Connection& x) {
  const char* names[] = {"_NET_CLIENT_LIST",    "_NET_CLIENT_LIST_STACKING", "_NET_WM_PID",
                         "_NET_WM_NAME",        "UTF8_STRING",               "_NET_WM_STATE",
                         "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_HIDDEN",      "_NET_FRAME_EXTENTS",
                         "WM_STATE",            "_NET_ACTIVE_WINDOW",        "_MOTIF_WM_HINTS",
                         "_NET_MOVERESIZE_WINDOW", "_NET_RESTACK_WINDOW",    "_NET_CLOSE_WINDOW",
                         "WM_PROTOCOLS",        "WM_DELETE_WINDOW",          "_NET_SUPPORTING_WM_CHECK"};
  xcb_atom_t* targets[] = {&client_list, &client_list_stacking, &wm_pid, &wm_name, &utf8_string, &wm_state,
                         &state_above, &state_hidden, &frame_extents, &icccm_state, &active_window, &motif_hints,
                         &moveresize, &restack, &close_window, &protocols, &delete_window, &wm_check};
  constexpr std::size_t n = std::size(names);
  xcb_intern_atom_cookie_t cookies[n];
  auto* c = x.get();
  for (std::size_t i = 0; i < n; ++i)
    cookies[i] = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(names[i])), names[i]);
  for (std::size_t i = 0; i < n; ++i) {
    auto r = reply(xcb_intern_atom_reply(c, cookies[i], nullptr));
    *targets[i] = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  }
}

// The first loop sends the requests for all windows before the second waits for any answer; a wait
// inside the first loop would bring back a round trip per window. The result has one entry per id
// at the same index, which the process lookup at the end relies on.
std::vector<std::optional<WindowRecord>> read_windows(Connection& x, const Atoms& a, const std::vector<xcb_window_t>& ids) {
  auto* c = x.get();
  struct Cookies {
    xcb_get_window_attributes_cookie_t attrs;
    xcb_get_geometry_cookie_t geo;
    xcb_translate_coordinates_cookie_t pos;
    xcb_get_property_cookie_t pid, net_name, name, cls, state, extents, icccm, transient;
  };
  std::vector<Cookies> cookies(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto w = ids[i];
    auto& k = cookies[i];
    k.attrs = xcb_get_window_attributes(c, w);
    k.geo = xcb_get_geometry(c, w);
    // The geometry reply gives a position relative to the parent, which may be the window
    // manager's frame; translating the window's own origin gives root coordinates.
    k.pos = xcb_translate_coordinates(c, w, x.root(), 0, 0);
    k.pid = ask(c, w, a.wm_pid, XCB_ATOM_CARDINAL);
    k.net_name = ask(c, w, a.wm_name, a.utf8_string);
    k.name = ask(c, w, XCB_ATOM_WM_NAME);
    k.cls = ask(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    k.state = ask(c, w, a.wm_state, XCB_ATOM_ATOM);
    k.extents = ask(c, w, a.frame_extents, XCB_ATOM_CARDINAL);
    k.icccm = ask(c, w, a.icccm_state);
    k.transient = ask(c, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW);
  }
  std::vector<std::optional<WindowRecord>> out(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto& k = cookies[i];
    auto attrs = reply(xcb_get_window_attributes_reply(c, k.attrs, nullptr));
    auto geo = reply(xcb_get_geometry_reply(c, k.geo, nullptr));
    auto pos = reply(xcb_translate_coordinates_reply(c, k.pos, nullptr));
    auto pid = words(take(c, k.pid));
    auto net_name = take(c, k.net_name);
    auto name = take(c, k.name);
    auto cls = take(c, k.cls);
    auto state = words(take(c, k.state));
    auto extents = words(take(c, k.extents));
    auto icccm = words(take(c, k.icccm));
    auto transient = words(take(c, k.transient));
    // Tested only after every reply of this window has been taken, since a reply left unread would
    // stay queued in the connection.
    if (!attrs || !geo || !pos) continue;  // gone meanwhile

    WindowRecord r;
    r.window.id = ids[i];
    if (!pid.empty()) r.window.process_id = pid[0];
    // _NET_WM_NAME is always UTF-8 and goes first. If it is missing, of the wrong type or blank,
    // WM_NAME is used, decoded by the type it was stored with.
    if (net_name && net_name->format == 8) r.window.title = clean_text(net_name->bytes);
    if (r.window.title.empty() && name && name->format == 8)
      r.window.title = name->type == XCB_ATOM_STRING ? latin1_text(name->bytes) : clean_text(name->bytes);
    if (cls && cls->format == 8) {
      // "instance\0Class\0": the class part names the application the way a window class does.
      auto nul = cls->bytes.find('\0');
      // "term\0Term\0" gives "Term"; a value without any NUL is taken whole.
      std::string part = nul == std::string::npos ? cls->bytes : cls->bytes.substr(nul + 1);
      if (auto end = part.find('\0'); end != std::string::npos) part.resize(end);
      r.window.class_name = latin1_text(part);
    }
    r.minimized = (!icccm.empty() && icccm[0] == kIconicState) || std::ranges::find(state, a.state_hidden) != state.end();
    r.window.topmost = std::ranges::find(state, a.state_above) != state.end();
    // A minimised window is normally unmapped, yet it still counts as visible here, so callers can
    // tell it from a window that was withdrawn.
    r.window.visible = attrs->map_state != XCB_MAP_STATE_UNMAPPED || r.minimized;
    if (!transient.empty() && transient[0] != XCB_WINDOW_NONE) r.owner = transient[0];
    // Starts as the client area and grows to the outer frame. A client at 105,130 of 800x600 with
    // extents 5, 5, 30, 5 becomes 100,100 of 810x635.
    WindowBounds b{pos->dst_x, pos->dst_y, geo->width, geo->height};
    if (extents.size() >= 4) {  // left, right, top, bottom
      b.left -= static_cast<int>(extents[0]);
      b.top -= static_cast<int>(extents[2]);
      b.width += static_cast<int>(extents[0] + extents[1]);
      b.height += static_cast<int>(extents[2] + extents[3]);
      r.frame = {static_cast<int>(extents[0]), static_cast<int>(extents[1]), static_cast<int>(extents[2]),
                 static_cast<int>(extents[3])};
    }
    if (b.width > 0 && b.height > 0) r.window.bounds = b;
    out[i] = std::move(r);
  }

  // Clients that do not announce their process: the X server knows who created the window.
  const auto* ext = xcb_get_extension_data(c, &xcb_res_id);
  // The presence test must come first: xcb shuts the connection down when a request is made for an
  // extension the server lacks.
  if (ext && ext->present) {
    std::vector<std::pair<std::size_t, xcb_res_query_client_ids_cookie_t>> asks;
    for (std::size_t i = 0; i < out.size(); ++i) {
      // A second batch, only for windows that exist but gave no process id. The index is kept with
      // the cookie because skipped windows make the two lists differ in length.
      if (!out[i] || out[i]->window.process_id != 0) continue;
      xcb_res_client_id_spec_t spec{ids[i], XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
      asks.emplace_back(i, xcb_res_query_client_ids(c, 1, &spec));
    }
    for (auto& [i, ck] : asks) {
      auto r = reply(xcb_res_query_client_ids_reply(c, ck, nullptr));
      if (!r) continue;
      // A reply can carry several values; the first one that is marked as a process id and really
      // holds a word is taken.
      for (auto it = xcb_res_query_client_ids_ids_iterator(r.get()); it.rem; xcb_res_client_id_value_next(&it)) {
        if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
            xcb_res_client_id_value_value_length(it.data) >= 1) {
          out[i]->window.process_id = *xcb_res_client_id_value_value(it.data);
          break;
        }
      }
    }
  }
  return out;
}

// Costs a full round trip on each call and gathers all facts, even when the caller wants one of
// them.
std::optional<WindowRecord> read_window(Connection& x, const Atoms& a, xcb_window_t id) {
  return read_windows(x, a, {id})[0];
}

}  // namespace x11

namespace {

using namespace std::chrono_literals;

// Polls done every 4 ms until it holds or the limit has passed. The condition is tested before the
// clock, so it runs at least once, and the real wait can exceed the limit by the time done itself
// takes.
template <class F>
bool settle(F done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(4ms);
  }
}

class X11TopLevelWindows : public TopLevelWindows {
 public:
  // With a failed connection the atom replies are null and the atoms become None;
  // open_top_level_windows therefore checks ok() before it hands the object out.
  X11TopLevelWindows() : atoms_(x_) {}
  bool ok() const { return x_.ok(); }
  std::string failure() const { return x_.failure(); }

  // Keeps the order of window_ids and drops windows that vanished between the two steps.
  std::expected<std::vector<TopLevelWindow>, std::string> list() override {
    if (!x_.ok()) return std::unexpected(x_.failure());
    auto ids = window_ids();
    if (!ids) return std::unexpected(ids.error());
    std::vector<TopLevelWindow> out;
    out.reserve(ids->size());
    for (auto& r : x11::read_windows(x_, atoms_, *ids))
      if (r) out.push_back(std::move(r->window));
    return out;
  }

  // The bare map state, without the allowance for minimised windows that the record's visible flag
  // makes; restore needs the two apart.
  bool mapped(std::uint64_t w) {
    auto r = x11::reply(xcb_get_window_attributes_reply(x_.get(), xcb_get_window_attributes(x_.get(), xid(w)), nullptr));
    return r && r->map_state != XCB_MAP_STATE_UNMAPPED;
  }

  bool exists(std::uint64_t w) override {
    auto r = x11::reply(xcb_get_window_attributes_reply(x_.get(), xcb_get_window_attributes(x_.get(), xid(w)), nullptr));
    return r != nullptr;
  }

  std::optional<WindowBounds> frame_bounds(std::uint64_t w) override {
    auto r = record(w);
    return r ? r->window.bounds : std::nullopt;
  }

  bool is_minimized(std::uint64_t w) override {
    auto r = record(w);
    return r && r->minimized;
  }

  bool is_topmost(std::uint64_t w) override {
    auto r = record(w);
    return r && r->window.topmost;
  }

  void restore(std::uint64_t w) override {
    // Mapping an iconic window asks the window manager to show it again. A window manager marks
    // a window iconic before it unmaps it, and a map sent in between meets a window still mapped
    // and is lost, so a window caught half minimised is first let finish.
    settle([&] { return !is_minimized(w) || !mapped(w); }, 1000ms);
    // Reached at once for a window that was not minimised, because the wait above ends on its
    // first test. It also covers a window that came back during the wait.
    if (!is_minimized(w)) return;
    xcb_map_window(x_.get(), xid(w));
    xcb_flush(x_.get());
    // Gives the window manager a moment to act; running out of time is not reported.
    settle([&] { return !is_minimized(w); }, 300ms);
  }

  std::optional<std::uint64_t> foreground() override {
    // Without a window manager's entry the input focus is used instead. PointerRoot and None are
    // special focus values, not windows. The focus may also lie on a child of a top-level window.
    if (auto a = x_.cardinals(x_.root(), atoms_.active_window); a && !a->empty() && (*a)[0] != XCB_WINDOW_NONE)
      return (*a)[0];
    auto f = x11::reply(xcb_get_input_focus_reply(x_.get(), xcb_get_input_focus(x_.get()), nullptr));
    if (f && f->focus != XCB_INPUT_FOCUS_POINTER_ROOT && f->focus != XCB_WINDOW_NONE) return f->focus;
    return std::nullopt;
  }

  std::optional<std::uint64_t> owner(std::uint64_t w) override {
    auto r = record(w);
    return r ? r->owner : std::nullopt;
  }

  bool has_decorations(std::uint64_t w) override {
    auto hints = x_.cardinals(xid(w), atoms_.motif_hints);
    // Windows are decorated by default: missing hints, a short property or an unset decorations
    // flag all mean yes. Only then does the third word decide.
    if (!hints || hints->size() < 3 || !((*hints)[0] & x11::kMwmHintsDecorations)) return true;
    return (*hints)[2] != 0;
  }

  void set_decorations(std::uint64_t w, bool on) override {
    // The property is replaced as a whole, so function limits the window had set before give way
    // to "all functions".
    std::uint32_t hints[5] = {x11::kMwmHintsFunctions | x11::kMwmHintsDecorations, x11::kMwmFuncAll,
                              on ? x11::kMwmDecorAll : 0u, 0, 0};
    xcb_change_property(x_.get(), XCB_PROP_MODE_REPLACE, xid(w), atoms_.motif_hints, atoms_.motif_hints, 32, 5, hints);
    xcb_flush(x_.get());
    if (!managed()) return;
    // The frame changes when the window manager has read the hints; later geometry depends on it.
    settle(
        [&] {
          auto r = record(w);
          // A window that has gone will never change its frame, so the wait ends.
          if (!r) return true;
          int sum = r->frame.left + r->frame.right + r->frame.top + r->frame.bottom;
          return on ? sum > 0 : sum == 0;
        },
        200ms);
  }

  // Takes the outer rectangle and converts it to a client size with the current frame, since X and
  // the window manager are given client sizes. After sending it waits briefly. A window manager
  // may settle on other bounds, so a mismatch at the end of the wait is no error; only a vanished
  // window is.
  std::expected<void, std::string> place(std::uint64_t w, Stacking stacking, const WindowBounds& outer) override {
    auto r = record(w);
    if (!r) return std::unexpected("the window does not exist");
    bool above = stacking == Stacking::KeepAbove;
    if (r->window.topmost != above) {
      if (auto k = set_keep_above(w, above); !k) return std::unexpected(k.error());
    }
    // Undoes the sum in read_windows: an outer width of 810 with 5 on each side gives 800. The
    // floor of 1 is there because X rejects a zero size.
    int cw = std::max(1, outer.width - r->frame.left - r->frame.right);
    int ch = std::max(1, outer.height - r->frame.top - r->frame.bottom);
    auto* c = x_.get();
    if (managed()) {
      // Gravity north-west: the position names the frame's outer corner. Source: a pager, which
      // window managers obey without focus-stealing checks.
      std::uint32_t flags = 1u | (0xFu << 8) | (2u << 12);
      send_root(xid(w), atoms_.moveresize,
                {flags, static_cast<std::uint32_t>(outer.left), static_cast<std::uint32_t>(outer.top),
                 static_cast<std::uint32_t>(cw), static_cast<std::uint32_t>(ch)});
      if (stacking == Stacking::RaiseNormal) send_root(xid(w), atoms_.restack, {2, XCB_WINDOW_NONE, XCB_STACK_MODE_ABOVE, 0, 0});
    } else {
      // The values must follow the order of the mask bits. The last one is read only when the
      // stack mode bit is added below.
      std::uint32_t values[] = {static_cast<std::uint32_t>(outer.left), static_cast<std::uint32_t>(outer.top),
                                static_cast<std::uint32_t>(cw), static_cast<std::uint32_t>(ch), XCB_STACK_MODE_ABOVE};
      std::uint16_t mask = XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT;
      if (stacking == Stacking::RaiseNormal) mask |= XCB_CONFIG_WINDOW_STACK_MODE;
      // The checked form waits for the server's verdict, so a refusal reaches the caller; the
      // messages on the other path bring no such answer.
      auto ck = xcb_configure_window_checked(c, xid(w), mask, values);
      if (auto err = x11::reply(xcb_request_check(c, ck))) return std::unexpected(x11::error_text(err.get()));
    }
    xcb_flush(c);
    // Placement and keep-above both go through the window manager; callers read them back.
    settle(
        [&] {
          auto now = record(w);
          if (!now) return true;
          const auto& b = now->window.bounds;
          return now->window.topmost == above && b && b->left == outer.left && b->top == outer.top &&
                 b->width == outer.width && b->height == outer.height;
        },
        300ms);
    if (!exists(w)) return std::unexpected("the window does not exist");
    return {};
  }

  // Success means the request was sent, not that the window closed: the application may ask the
  // user first or ignore it. With a window manager the request goes through it; otherwise the
  // window is told directly, provided it lists WM_DELETE_WINDOW.
  std::expected<void, std::string> request_close(std::uint64_t w) override {
    if (!exists(w)) return std::unexpected("the window does not exist");
    if (managed()) {
      send_root(xid(w), atoms_.close_window, {XCB_CURRENT_TIME, 2, 0, 0, 0});
      xcb_flush(x_.get());
      return {};
    }
    auto protocols = x_.cardinals(xid(w), atoms_.protocols);
    if (!protocols || std::ranges::find(*protocols, atoms_.delete_window) == protocols->end())
      return std::unexpected("the window takes no close requests");
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = xid(w);
    m.type = atoms_.protocols;
    m.data.data32[0] = atoms_.delete_window;
    m.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server delivers the message to the client that created the
    // window.
    xcb_send_event(x_.get(), 0, xid(w), XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
    xcb_flush(x_.get());
    return {};
  }

  std::optional<std::string> process_executable(std::uint32_t pid) override { return process_executable_name(pid); }

 private:
  // X ids have 32 bits; the wider type belongs to the shared interface.
  static xcb_window_t xid(std::uint64_t w) { return static_cast<xcb_window_t>(w); }

  // Reads afresh each time, which is what lets the waiting loops see a change.
  std::optional<x11::WindowRecord> record(std::uint64_t w) { return x11::read_window(x_, atoms_, xid(w)); }

  // A window manager that follows EWMH is running (it keeps its check window on the root).
  bool managed() {
    // Asked once and then kept for the life of this object.
    if (!managed_) {
      auto check = x_.cardinals(x_.root(), atoms_.wm_check);
      managed_ = check && !check->empty() && check->front() != XCB_WINDOW_NONE;
    }
    return *managed_;
  }

  // A client message has room for five 32-bit values, so data must not be longer. Nothing is
  // flushed here; the callers do that after their last message.
  void send_root(xcb_window_t w, xcb_atom_t type, std::initializer_list<std::uint32_t> data) {
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = w;
    m.type = type;
    std::size_t i = 0;
    for (auto d : data) m.data.data32[i++] = d;
    // Window managers select these two masks on the root, which is how the message reaches them.
    xcb_send_event(x_.get(), 0, x_.root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&m));
  }

  // The result runs from top to bottom when it comes from the stacking list or the window tree.
  // The plain client list has no stacking order and is passed on as it is.
  std::expected<std::vector<xcb_window_t>, std::string> window_ids() {
    if (auto s = x_.cardinals(x_.root(), atoms_.client_list_stacking); s && !s->empty())
      return std::vector<xcb_window_t>(s->rbegin(), s->rend());  // bottom first on the wire
    if (auto s = x_.cardinals(x_.root(), atoms_.client_list); s && !s->empty()) return std::vector<xcb_window_t>(s->begin(), s->end());
    // No window manager list: the root's children, top first; a frame stands for the client in it.
    auto* c = x_.get();
    auto tree = x11::reply(xcb_query_tree_reply(c, xcb_query_tree(c, x_.root()), nullptr));
    if (!tree) return std::unexpected("cannot read the window tree");
    auto* kids = xcb_query_tree_children(tree.get());
    int n = xcb_query_tree_children_length(tree.get());
    std::vector<xcb_window_t> out;
    // The server lists children from bottom to top, hence the backward loop.
    for (int i = n - 1; i >= 0; --i) {
      xcb_window_t w = kids[i];
      // Managed clients carry WM_STATE. A child without it may be a frame, so its own children are
      // searched one level down; if none has it, the child itself is listed.
      if (!x_.property(w, atoms_.icccm_state)) {
        auto sub = x11::reply(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
        if (sub) {
          auto* s = xcb_query_tree_children(sub.get());
          for (int j = xcb_query_tree_children_length(sub.get()) - 1; j >= 0; --j)
            if (x_.property(s[j], atoms_.icccm_state)) {
              w = s[j];
              break;
            }
        }
      }
      out.push_back(w);
    }
    return out;
  }

  // Must stay declared before atoms_, whose constructor already sends requests over it.
  x11::Connection x_;
  x11::Atoms atoms_;
  std::optional<bool> managed_;
};

}  // namespace

std::expected<std::unique_ptr<TopLevelWindows>, std::string> open_top_level_windows() {
  auto w = std::make_unique<X11TopLevelWindows>();
  if (!w->ok()) return std::unexpected(w->failure());
  return w;
}

}  // namespace corvane::platform
