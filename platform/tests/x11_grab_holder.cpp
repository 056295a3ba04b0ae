// Another program that holds Ctrl+0: grabs it on the root window, prints "ready" (or
// "failed <why>") and keeps the grab until it is killed.
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdio>
#include <cstdlib>

int main() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::printf("failed no display\n");
    return 1;
  }
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  auto* syms = xcb_key_symbols_alloc(c);
  xcb_keycode_t* codes = xcb_key_symbols_get_keycode(syms, '0');
  bool ok = codes && *codes;
  for (auto* k = codes; ok && *k; ++k) {
    auto ck = xcb_grab_key_checked(c, 0, root, XCB_MOD_MASK_CONTROL, *k, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    if (auto* err = xcb_request_check(c, ck)) {
      ok = false;
      std::free(err);
    }
  }
  std::free(codes);
  xcb_key_symbols_free(syms);
  std::printf(ok ? "ready\n" : "failed grab\n");
  std::fflush(stdout);
  for (;;) {
    if (auto* ev = xcb_wait_for_event(c)) std::free(ev);
    else return 0;
  }
}
