// Another program that holds Ctrl+0: grabs it on the root window, prints "ready" (or
// "failed <why>") and keeps the grab until it is killed.
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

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
  // A test that held the chord just before may have exited without the server having read its
  // close yet: the chord is asked for again for a moment before the grab counts as refused.
  for (int attempt = 0; ok && attempt < 30; ++attempt) {
    bool all = true;
    for (auto* k = codes; *k; ++k) {
      auto ck = xcb_grab_key_checked(c, 0, root, XCB_MOD_MASK_CONTROL, *k, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
      if (auto* err = xcb_request_check(c, ck)) {
        all = false;
        std::free(err);
      }
    }
    if (all) break;
    for (auto* k = codes; *k; ++k) xcb_ungrab_key(c, *k, root, XCB_MOD_MASK_CONTROL);
    xcb_flush(c);
    if (attempt == 29) ok = false;
    else usleep(100 * 1000);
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
