// Global hotkeys as passive key grabs on the root window. The grab is repeated with Caps Lock
// and Num Lock set, which X counts as modifiers; a held key's repeats are recognised through
// XKB's detectable auto-repeat (presses without releases in between), or, without XKB, by the
// release/press pair with one time stamp that the server sends for each repeat.
#include <xcb/xcb_keysyms.h>
// xkb.h names a member `explicit`, a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <X11/keysym.h>

#include <set>
#include <utility>

#include "platform/global_hotkey.hpp"
#include "platform/linux/xcb_util.hpp"

namespace corvane::platform {

namespace {

std::vector<xcb_keycode_t> keycodes_of(xcb_key_symbols_t* syms, xcb_keysym_t sym) {
  std::vector<xcb_keycode_t> out;
  if (auto* codes = xcb_key_symbols_get_keycode(syms, sym)) {
    for (auto* k = codes; *k != XCB_NO_SYMBOL; ++k) out.push_back(*k);
    std::free(codes);
  }
  return out;
}

// The modifier bit that holds one of `codes`, 0 when none does.
std::uint16_t modifier_mask_of(xcb_connection_t* c, const std::vector<xcb_keycode_t>& codes) {
  auto r = x11::reply(xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
  if (!r) return 0;
  const xcb_keycode_t* map = xcb_get_modifier_mapping_keycodes(r.get());
  int per = r->keycodes_per_modifier;
  for (int mod = 0; mod < 8; ++mod)
    for (int i = 0; i < per; ++i)
      for (auto code : codes)
        if (code && map[mod * per + i] == code) return static_cast<std::uint16_t>(1u << mod);
  return 0;
}

class X11Hotkey : public GlobalHotkey {
 public:
  X11Hotkey(std::unique_ptr<x11::Connection> conn, std::vector<xcb_keycode_t> codes,
            std::vector<std::uint16_t> masks, bool detectable_repeat)
      : conn_(std::move(conn)), codes_(std::move(codes)), masks_(std::move(masks)), detectable_(detectable_repeat) {}

  ~X11Hotkey() override {
    std::free(pending_);
    auto* c = conn_->get();
    for (auto code : codes_)
      for (auto m : masks_) xcb_ungrab_key(c, code, conn_->root(), m);
    xcb_flush(c);
  }

  void run(const std::function<void()>& on_press) override {
    auto* c = conn_->get();
    std::set<xcb_keycode_t> held;
    for (;;) {
      while (auto* raw = next_event(c)) {
        auto ev = x11::reply(raw);
        auto type = ev->response_type & 0x7f;
        if (type == XCB_KEY_PRESS) {
          auto* k = reinterpret_cast<xcb_key_press_event_t*>(ev.get());
          if (!is_ours(k->detail)) continue;
          if (held.insert(k->detail).second) on_press();
        } else if (type == XCB_KEY_RELEASE) {
          auto* k = reinterpret_cast<xcb_key_release_event_t*>(ev.get());
          if (!is_ours(k->detail)) continue;
          if (!detectable_ && repeat_follows(c, *k)) continue;
          held.erase(k->detail);
        }
      }
      if (xcb_connection_has_error(c) || !waiter_.wait(c)) return;
    }
  }

  void stop() override { waiter_.wake(); }

 private:
  bool is_ours(xcb_keycode_t code) const {
    for (auto k : codes_)
      if (k == code) return true;
    return false;
  }
  xcb_generic_event_t* next_event(xcb_connection_t* c) {
    if (pending_) return std::exchange(pending_, nullptr);
    return xcb_poll_for_event(c);
  }
  // Without detectable auto-repeat a repeat arrives as a release and a press of the same key
  // with the same time; both are dropped. Any other following event is kept for the loop.
  bool repeat_follows(xcb_connection_t* c, const xcb_key_release_event_t& rel) {
    auto* next = xcb_poll_for_queued_event(c);
    if (!next) return false;
    auto* p = reinterpret_cast<xcb_key_press_event_t*>(next);
    if ((next->response_type & 0x7f) == XCB_KEY_PRESS && p->detail == rel.detail && p->time == rel.time) {
      std::free(next);
      return true;
    }
    pending_ = next;
    return false;
  }

  std::unique_ptr<x11::Connection> conn_;
  std::vector<xcb_keycode_t> codes_;
  std::vector<std::uint16_t> masks_;
  bool detectable_;
  xcb_generic_event_t* pending_ = nullptr;
  x11::Waiter waiter_;
};

}  // namespace

std::expected<std::unique_ptr<GlobalHotkey>, std::string> register_global_hotkey(const KeyChord& chord) {
  auto conn = std::make_unique<x11::Connection>();
  if (!conn->ok()) return std::unexpected(conn->failure());
  auto* c = conn->get();

  auto* syms = xcb_key_symbols_alloc(c);
  auto codes = keycodes_of(syms, chord.keysym);
  auto num_lock = modifier_mask_of(c, keycodes_of(syms, XK_Num_Lock));
  auto super = modifier_mask_of(c, keycodes_of(syms, XK_Super_L));
  auto alt = modifier_mask_of(c, keycodes_of(syms, XK_Alt_L));
  xcb_key_symbols_free(syms);
  if (codes.empty()) return std::unexpected("no key produces this symbol on the keyboard map");

  std::uint16_t mods = 0;
  if (chord.ctrl) mods |= XCB_MOD_MASK_CONTROL;
  if (chord.shift) mods |= XCB_MOD_MASK_SHIFT;
  if (chord.alt) mods |= alt ? alt : static_cast<std::uint16_t>(XCB_MOD_MASK_1);
  if (chord.super) mods |= super ? super : static_cast<std::uint16_t>(XCB_MOD_MASK_4);
  std::vector<std::uint16_t> masks{mods, static_cast<std::uint16_t>(mods | XCB_MOD_MASK_LOCK)};
  if (num_lock) {
    masks.push_back(mods | num_lock);
    masks.push_back(mods | num_lock | XCB_MOD_MASK_LOCK);
  }

  std::vector<xcb_void_cookie_t> cookies;
  for (auto code : codes)
    for (auto m : masks)
      cookies.push_back(xcb_grab_key_checked(c, 0, conn->root(), m, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  std::string failure;
  for (auto ck : cookies) {
    if (auto err = x11::reply(xcb_request_check(c, ck)); err && failure.empty()) failure = x11::error_text(err.get());
  }
  if (!failure.empty()) {
    // Drop the grabs that did succeed; a failed one is not ours to remove.
    for (auto code : codes)
      for (auto m : masks) xcb_ungrab_key(c, code, conn->root(), m);
    xcb_flush(c);
    return std::unexpected(failure);
  }

  bool detectable = false;
  auto use = x11::reply(xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr));
  if (use && use->supported) {
    auto flags = x11::reply(xcb_xkb_per_client_flags_reply(
        c,
        xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                 XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0),
        nullptr));
    detectable = flags && (flags->value & XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT);
  }
  return std::make_unique<X11Hotkey>(std::move(conn), std::move(codes), std::move(masks), detectable);
}

}  // namespace corvane::platform
