// Mouse buttons through XInput 2 raw events selected on the root window: they reach us whatever
// window is under the pointer or has a grab, and selecting them takes nothing from anybody.
#include <xcb/xcb_keysyms.h>
#include <xcb/xinput.h>

#include <X11/keysym.h>

#include "platform/linux/xcb_util.hpp"
#include "platform/mouse_buttons.hpp"

namespace corvane::platform {

namespace {

// Turns raw button events into middle, back and forward events with the modifier keys added,
// dropping other buttons such as left (1), right (3) and the wheel (4 to 7). watch_mouse_buttons
// checks the extension, selects the events and hands its connection to the watcher; run then
// delivers on the calling thread until the connection fails or stop wakes it.
std::optional<MouseButton> button_of(std::uint32_t detail) {
  switch (detail) {
    case 2: return MouseButton::Middle;
    case 8: return MouseButton::Back;
    case 9: return MouseButton::Forward;
    default: return std::nullopt;
  }
}

// Finds the modifier bit that holds an Alt or Meta key, since the keyboard map may put them on any
// of Mod1 to Mod5. Mod1 is the answer when the map cannot be read or holds none of them.
std::uint16_t alt_mask(xcb_connection_t* c) {
  auto* syms = xcb_key_symbols_alloc(c);
  std::vector<xcb_keycode_t> alts;
  for (xcb_keysym_t sym : {XK_Alt_L, XK_Alt_R, XK_Meta_L}) {
    if (auto* codes = xcb_key_symbols_get_keycode(syms, sym)) {
      for (auto* k = codes; *k != XCB_NO_SYMBOL; ++k) alts.push_back(*k);
      std::free(codes);
    }
  }
  xcb_key_symbols_free(syms);
  auto r = x11::reply(xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
  if (r) {
    // Eight rows of `per` keycodes, one row per modifier. With per = 4, a match at index 13 lies
    // in row 3 and gives 1 << 3 = 8, which is Mod1.
    const xcb_keycode_t* map = xcb_get_modifier_mapping_keycodes(r.get());
    int per = r->keycodes_per_modifier;
    for (int mod = 3; mod < 8; ++mod)  // Mod1..Mod5
      for (int i = 0; i < per; ++i)
        for (auto a : alts)
          if (map[mod * per + i] == a) return static_cast<std::uint16_t>(1u << mod);
  }
  return XCB_MOD_MASK_1;
}

class X11MouseButtons : public MouseButtonWatcher {
 public:
  // conn_ is declared before alt_, so it is already set when alt_mask uses it.
  X11MouseButtons(std::unique_ptr<x11::Connection> conn, std::uint8_t opcode)
      : conn_(std::move(conn)), opcode_(opcode), alt_(alt_mask(conn_->get())) {}

  void run(const std::function<void(const MouseButtonEvent&)>& on_event) override {
    auto* c = conn_->get();
    for (;;) {
      // Emptied before each wait: the pointer query below can pull further events into xcb's queue
      // while it reads its reply.
      while (auto* raw = xcb_poll_for_event(c)) {
        auto ev = x11::reply(raw);
        if ((ev->response_type & 0x7f) != XCB_GE_GENERIC) continue;
        auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(ev.get());
        if (ge->extension != opcode_) continue;
        if (ge->event_type != XCB_INPUT_RAW_BUTTON_PRESS && ge->event_type != XCB_INPUT_RAW_BUTTON_RELEASE) continue;
        // Press and release share one layout, so one cast serves both.
        auto* rb = reinterpret_cast<xcb_input_raw_button_press_event_t*>(ev.get());
        auto button = button_of(rb->detail);
        if (!button) continue;
        MouseButtonEvent out;
        out.button = *button;
        out.pressed = ge->event_type == XCB_INPUT_RAW_BUTTON_PRESS;
        // The keys as they are now, the moment the event is handled.
        if (auto p = x11::reply(xcb_query_pointer_reply(c, xcb_query_pointer(c, conn_->root()), nullptr))) {
          out.ctrl = p->mask & XCB_MOD_MASK_CONTROL;
          out.shift = p->mask & XCB_MOD_MASK_SHIFT;
          out.alt = p->mask & alt_;
        }
        on_event(out);
      }
      if (xcb_connection_has_error(c) || !waiter_.wait(c)) return;
    }
  }

  void stop() override { waiter_.wake(); }

 private:
  std::unique_ptr<x11::Connection> conn_;
  std::uint8_t opcode_;
  std::uint16_t alt_;
  x11::Waiter waiter_;
};

}  // namespace

std::expected<std::unique_ptr<MouseButtonWatcher>, std::string> watch_mouse_buttons() {
  auto conn = std::make_unique<x11::Connection>();
  if (!conn->ok()) return std::unexpected(conn->failure());
  auto* c = conn->get();
  const auto* ext = xcb_get_extension_data(c, &xcb_input_id);
  if (!ext || !ext->present) return std::unexpected("the X server has no XInputExtension");
  auto ver = x11::reply(xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
  if (!ver || ver->major_version < 2) return std::unexpected("the X server has no XInput 2");

  // The bits must follow the header directly in memory, because xcb gets only the header's
  // address; mask_len counts 32-bit words.
  struct {
    xcb_input_event_mask_t head;
    std::uint32_t bits;
  } mask{};
  mask.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
  mask.head.mask_len = 1;
  mask.bits = XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE;
  auto ck = xcb_input_xi_select_events_checked(c, conn->root(), 1, &mask.head);
  if (auto err = x11::reply(xcb_request_check(c, ck))) return std::unexpected(x11::error_text(err.get()));
  // The selection belongs to this connection, so the watcher must poll the same one.
  return std::make_unique<X11MouseButtons>(std::move(conn), ext->major_opcode);
}

}  // namespace corvane::platform
