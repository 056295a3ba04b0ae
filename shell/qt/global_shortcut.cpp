/*
 * Parses shortcut texts and holds them as key grabs, reporting presses and releases to a handler.
 * One thread runs loop, and after construction it alone works with the connection, the grabs and
 * the held keys. add, remove and is_registered queue a task for it, wake it through a pipe and
 * wait for the result. Key events go the other way, from the loop straight to the handler, which
 * therefore runs on that thread and must not call those three methods: it would wait for itself.
 */
#include "shell/qt/global_shortcut.hpp"

#include <poll.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace corvane::shell::qt {

// The last part is the key and all before it are modifiers, in any order and letter case.
// CommandOrControl+Shift+K gives ControlMask | ShiftMask and the keysym of k. A text of modifiers
// alone fails, because its last part is then looked up as a key.
std::expected<Accelerator, std::string> parse_accelerator(const std::string& text) {
  Accelerator acc;
  std::vector<std::string> parts;
  std::string cur;
  for (char c : text) {
    // A plus sign separates only when text stands before it; otherwise it joins the next part, so
    // no part is ever empty.
    if (c == '+' && !cur.empty()) {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  if (parts.empty()) return std::unexpected("shortcut `" + text + "` is empty");
  auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
  };
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto m = lower(parts[i]);
    if (m == "commandorcontrol" || m == "cmdorctrl" || m == "control" || m == "ctrl") acc.modifiers |= ControlMask;
    else if (m == "alt" || m == "option") acc.modifiers |= Mod1Mask;
    else if (m == "shift") acc.modifiers |= ShiftMask;
    else if (m == "super" || m == "meta" || m == "command" || m == "cmd") acc.modifiers |= Mod4Mask;
    else return std::unexpected("shortcut `" + text + "`: unknown modifier " + parts[i]);
  }
  std::string key = parts.back();
  std::string k = lower(key);
  static const std::map<std::string, std::uint32_t> named = {
      {"space", XK_space},      {"enter", XK_Return},       {"return", XK_Return},     {"tab", XK_Tab},
      {"escape", XK_Escape},    {"esc", XK_Escape},         {"backspace", XK_BackSpace}, {"delete", XK_Delete},
      {"insert", XK_Insert},    {"home", XK_Home},          {"end", XK_End},           {"pageup", XK_Page_Up},
      {"pagedown", XK_Page_Down}, {"up", XK_Up},            {"down", XK_Down},         {"left", XK_Left},
      {"right", XK_Right},      {"arrowup", XK_Up},         {"arrowdown", XK_Down},    {"arrowleft", XK_Left},
      {"arrowright", XK_Right}, {"plus", XK_plus},          {"minus", XK_minus},       {"-", XK_minus},
      {"=", XK_equal},          {",", XK_comma},            {".", XK_period},          {"/", XK_slash},
      {";", XK_semicolon},      {"'", XK_apostrophe},       {"[", XK_bracketleft},     {"]", XK_bracketright},
      {"\\", XK_backslash},     {"`", XK_grave},            {"printscreen", XK_Print}, {"pause", XK_Pause},
      {"capslock", XK_Caps_Lock}, {"scrolllock", XK_Scroll_Lock}, {"numlock", XK_Num_Lock}, {"contextmenu", XK_Menu},
      // The keypad, as the voice input capture names it ("Num" and the rest of the key code).
      {"numadd", XK_KP_Add},    {"numsubtract", XK_KP_Subtract}, {"nummultiply", XK_KP_Multiply},
      {"numdivide", XK_KP_Divide}, {"numdecimal", XK_KP_Decimal}, {"numenter", XK_KP_Enter},
      {"numequal", XK_KP_Equal}, {"numcomma", XK_KP_Separator},
  };
  if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) {
    // The X keysyms of Latin letters and digits equal their character codes, so K becomes 'k',
    // 0x6b. The "digit" and "key" forms below rest on the same rule.
    acc.keysym = static_cast<std::uint32_t>(std::tolower(static_cast<unsigned char>(key[0])));
  } else if (auto it = named.find(k); it != named.end()) {
    acc.keysym = it->second;
  } else if (k.size() >= 2 && k[0] == 'f' && std::all_of(k.begin() + 1, k.end(), ::isdigit)) {
    int n = std::stoi(k.substr(1));
    if (n < 1 || n > 24) return std::unexpected("shortcut " + key + " is not supported");
    // The function keysyms are consecutive: F9 is XK_F1 + 8.
    acc.keysym = XK_F1 + static_cast<std::uint32_t>(n - 1);
  } else if (k.starts_with("num") && k.size() == 4 && std::isdigit(static_cast<unsigned char>(k[3]))) {
    acc.keysym = XK_KP_0 + static_cast<std::uint32_t>(k[3] - '0');
  } else if (k.starts_with("digit") && k.size() == 6 && std::isdigit(static_cast<unsigned char>(k[5]))) {
    acc.keysym = static_cast<std::uint32_t>(k[5]);
  } else if (k.starts_with("key") && k.size() == 4 && std::isalpha(static_cast<unsigned char>(k[3]))) {
    acc.keysym = static_cast<std::uint32_t>(k[3]);
  } else {
    return std::unexpected("shortcut " + key + " is not supported");
  }
  return acc;
}

namespace {

// X compares the modifiers of a grab exactly, so each shortcut takes four: plain, with Caps Lock,
// with Mod2 (usually Num Lock) and with both. Grabbing and ungrabbing must walk the same list.
const std::uint16_t kLockVariants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

class XcbGrabber : public ShortcutGrabber {
 public:
  XcbGrabber(xcb_connection_t* c, Handler h) : conn_(c), handler_(std::move(h)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    syms_ = xcb_key_symbols_alloc(conn_);
    if (pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
    // Started last, because the loop and its tasks need the root window, the symbol table and the
    // pipe to be set.
    thread_ = std::thread([this] { loop(); });
    thread_.detach();
  }

  std::expected<void, std::string> add(const std::string& label, const std::string& shortcut) override {
    auto acc = parse_accelerator(shortcut);
    if (!acc) return std::unexpected(acc.error());
    return on_thread([&]() -> std::expected<void, std::string> {
      // The map's key is the text as written, so remove and is_registered must be given the same
      // spelling.
      if (grabs_.count(shortcut)) return std::unexpected("shortcut " + shortcut + " is already registered");
      // A heap array ended by a zero keycode. Only the first code is used, and the array has to be
      // freed on both ways out.
      xcb_keycode_t* codes = xcb_key_symbols_get_keycode(syms_, acc->keysym);
      if (!codes || !*codes) {
        free(codes);
        return std::unexpected("shortcut " + shortcut + ": no key of this keyboard makes it");
      }
      Grab g{label, codes[0], acc->modifiers};
      free(codes);
      // The same grab with Caps Lock and Num Lock on, so they do not disable the shortcut.
      for (std::uint16_t extra : kLockVariants) {
        auto cookie = xcb_grab_key_checked(conn_, 1, root_, g.modifiers | extra, g.keycode, XCB_GRAB_MODE_ASYNC,
                                           XCB_GRAB_MODE_ASYNC);
        // The check waits for the server's verdict, so a key grabbed by another client shows up
        // here as an error and not later among the events.
        if (xcb_generic_error_t* err = xcb_request_check(conn_, cookie)) {
          free(err);
          // Gives back the variants taken before the one that failed: a shortcut is held with all
          // four or not at all.
          ungrab(g);
          return std::unexpected("shortcut " + shortcut + " is taken by another program");
        }
      }
      grabs_[shortcut] = g;
      return {};
    });
  }

  void remove(const std::string& shortcut) override {
    on_thread([&]() -> std::expected<void, std::string> {
      if (auto it = grabs_.find(shortcut); it != grabs_.end()) {
        ungrab(it->second);
        grabs_.erase(it);
      }
      return {};
    });
  }

  bool is_registered(const std::string& shortcut) override {
    bool found = false;
    on_thread([&]() -> std::expected<void, std::string> {
      found = grabs_.count(shortcut) > 0;
      return {};
    });
    return found;
  }

 private:
  struct Grab {
    std::string label;
    xcb_keycode_t keycode;
    std::uint16_t modifiers;
  };

  void ungrab(const Grab& g) {
    for (std::uint16_t extra : kLockVariants)
      xcb_ungrab_key(conn_, g.keycode, root_, g.modifiers | extra);
    // Ungrab requests are only buffered; without the flush the keys could stay taken until some
    // later request.
    xcb_flush(conn_);
  }

  using Task = std::function<std::expected<void, std::string>()>;
  std::expected<void, std::string> on_thread(const Task& t) {
    std::promise<std::expected<void, std::string>> done;
    auto fut = done.get_future();
    {
      // The task is queued before the byte is written, so a loop woken by that byte finds it.
      std::lock_guard g(mu_);
      tasks_.push([&] { done.set_value(t()); });
    }
    char b = 1;
    if (write(wake_[1], &b, 1) != 1) return std::unexpected(std::string("shortcut thread unreachable"));
    // Blocks until the loop has run the task. The tasks refer to the caller's locals, which
    // therefore have to stay alive until then.
    return fut.get();
  }

  void loop() {
    pollfd fds[2] = {{xcb_get_file_descriptor(conn_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (;;) {
      // Drained before poll, because checking a grab can move events from the socket into xcb's
      // own queue, where poll does not see them.
      while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_)) {
        auto type = ev->response_type & 0x7f;
        if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
          auto* k = reinterpret_cast<xcb_key_press_event_t*>(ev);
          // Keeps just the four modifiers parse_accelerator can set, so that lock keys and mouse
          // buttons do not spoil the comparison with the grab.
          std::uint16_t mods = k->state & (XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_1 | XCB_MOD_MASK_4);
          if (type == XCB_KEY_PRESS) {
            // A keycode in pressed_ is already down: another press without a release between is
            // not reported, and one press goes to one shortcut.
            for (auto& [name, g] : grabs_)
              if (g.keycode == k->detail && g.modifiers == mods && !pressed_.count(k->detail)) {
                pressed_[k->detail] = name;
                handler_(g.label, name, true);
              }
          } else if (auto it = pressed_.find(k->detail); it != pressed_.end()) {
            // The modifiers may be let go first; the release belongs to the press it ends.
            if (auto g = grabs_.find(it->second); g != grabs_.end()) handler_(g->second.label, it->second, false);
            // Erased even when the shortcut was removed while its key was down; otherwise later
            // presses of that key would be ignored.
            pressed_.erase(it);
          }
        }
        free(ev);
      }
      if (xcb_connection_has_error(conn_)) return;
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents & POLLIN) {
        char buf[64];
        (void)!read(wake_[0], buf, sizeof buf);
        std::queue<std::function<void()>> run;
        {
          // The whole queue is swapped out, so tasks run without the lock held. It also makes up
          // for the read above, which may take several wake bytes at once.
          std::lock_guard g(mu_);
          std::swap(run, tasks_);
        }
        while (!run.empty()) {
          run.front()();
          run.pop();
        }
      }
    }
  }

  xcb_connection_t* conn_;
  Handler handler_;
  xcb_window_t root_ = 0;
  xcb_key_symbols_t* syms_ = nullptr;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  // Guards tasks_ and nothing else.
  std::mutex mu_;
  std::queue<std::function<void()>> tasks_;
  std::map<std::string, Grab> grabs_;
  std::map<xcb_keycode_t, std::string> pressed_;
};

}  // namespace

std::shared_ptr<ShortcutGrabber> ShortcutGrabber::start(Handler handler) {
  const char* display = std::getenv("DISPLAY");
  // No display named is an ordinary case and passes without a log line; one that is named but
  // cannot be reached is logged.
  if (!display || !*display) return nullptr;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (!c || xcb_connection_has_error(c)) {
    std::fprintf(stderr, "global shortcuts unavailable: cannot connect to the X display\n");
    return nullptr;
  }
  return std::make_shared<XcbGrabber>(c, std::move(handler));
}

}  // namespace corvane::shell::qt
