/*
 * Pins the compiled-in configuration: the policy text in full, the fields of the context, and the
 * permission table by its counts and by sample questions. The permission and opener tests pass the
 * built Capability to the shell's own matching functions, so the table and the way it is read are
 * checked together. Every test builds its own value and shares no changing state, so their order
 * does not matter.
 */
#include <gtest/gtest.h>

#include "config/app_context.hpp"

namespace corvane::config {
// Declared by hand because config/app_context.hpp offers only embedded_resources; the name and
// namespace must match the definition or the link fails.
const shell::ResourceTable& fixture_resources();
}

namespace {

using namespace corvane;

// The expected text also pins the hosts that come in through the CORVANE_CSP_ macros, so a build
// with other values fails here. Hosts passed through domain() show up as a pair, bare and with
// "*.", while the YouTube and Yandex Music hosts appear once.
TEST(Policy, DirectivesAndSourcesInTheirOrder) {
  EXPECT_EQ(config::content_security_policy(),
            "default-src 'self'; "
            "connect-src 'self' blob: asset: http://asset.localhost http://localhost:3000 http://192.168.1.10:3000 "
            "http://127.0.0.1:3000 https://xn--b1agmbsco.xn--p1ai https://*.xn--b1agmbsco.xn--p1ai https://corvane.ru "
            "https://*.corvane.ru ws: wss: https://vk.com https://*.vk.com https://vkvideo.ru https://*.vkvideo.ru "
            "https://rutube.ru https://*.rutube.ru; "
            "img-src 'self' data: blob: http://localhost:3000 http://192.168.1.10:3000 http://127.0.0.1:3000 https:; "
            "style-src 'self' 'unsafe-inline'; "
            "script-src 'self' 'unsafe-inline' 'unsafe-eval' https://vk.com https://*.vk.com; "
            "worker-src 'self' blob:; "
            "frame-src 'self' https://www.youtube.com https://www.youtube-nocookie.com https://youtube.com "
            "https://music.yandex.ru https://vkvideo.ru https://*.vkvideo.ru https://vk.com https://*.vk.com "
            "https://rutube.ru https://*.rutube.ru; "
            "media-src 'self' https: blob:; "
            "font-src 'self' data:;");
}

TEST(Context, IdentityWindowTrayAndIcons) {
  auto ctx = config::build_app_context(config::fixture_resources());
  EXPECT_EQ(ctx.product_name, "Corvane");
  EXPECT_EQ(ctx.version, "1.0.2");
  EXPECT_EQ(ctx.identifier, "com.velkoran.corvane");
  // Fatal on purpose: the next lines read windows[0], which must exist.
  ASSERT_EQ(ctx.windows.size(), 1u);
  const auto& w = ctx.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Corvane v1.0.2 - Final");
  EXPECT_EQ(w.width, 1200);
  EXPECT_EQ(w.height, 800);
  EXPECT_EQ(w.min_width, 800);
  EXPECT_EQ(w.min_height, 600);
  EXPECT_TRUE(w.maximized);
  // build_app_context sets neither create nor resizable, so these two lines check the defaults of
  // WindowConfig.
  EXPECT_TRUE(w.create);
  EXPECT_TRUE(w.resizable);
  ASSERT_TRUE(ctx.tray);
  EXPECT_EQ(ctx.tray->id, "main");
  EXPECT_FALSE(ctx.tray->tooltip);
  EXPECT_EQ(ctx.tray->icon.rgba.size(), 4096u);
  EXPECT_EQ(ctx.window_icon.rgba.size(), 1024u);
  // Compares addresses: the context must refer to the caller's table, not to a copy.
  EXPECT_EQ(ctx.resources, &config::fixture_resources());
  // The drawn icon is opaque in its middle and transparent in its corners.
  EXPECT_EQ(ctx.tray->icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
  // Pixels are four bytes with alpha last, so index 3 is the alpha of the top left pixel, and (16
  // * 32 + 16) * 4 + 3 = 2115 above is that of column 16 in row 16.
  EXPECT_EQ(ctx.tray->icon.rgba[3], 0);
}

TEST(Capability, TheResolvedTable) {
  auto cap = config::capability();
  // The total equals the sum of the per-plugin counts below, so both change when a command is
  // added.
  EXPECT_EQ(cap.allowed.size(), 147u);
  EXPECT_EQ(cap.windows, (std::vector<std::string>{"community-point-window", "dm-window", "guild-games-window",
                                                   "infrastructure-window", "main", "max-easter-window",
                                                   "settings-v2-window"}));
  std::map<std::string, int> per_plugin;
  // Cuts out the plugin name: "plugin:" is 7 characters, and in "plugin:shell|open" the bar stands
  // at 12, so 5 characters from 7 give "shell".
  for (const auto& key : cap.allowed) per_plugin[key.substr(7, key.find('|') - 7)]++;
  EXPECT_EQ(per_plugin, (std::map<std::string, int>{{"app", 7},       {"dialog", 5},   {"event", 4},
                                                    {"fs", 26},        {"global-shortcut", 3},
                                                    {"image", 5},      {"menu", 22},    {"notification", 16},
                                                    {"opener", 3},     {"path", 8},     {"resources", 1},
                                                    {"shell", 1},      {"tray", 11},    {"webview", 5},
                                                    {"window", 30}}));
}

// Many refused rows sit close to a granted one: unregister_all beside register, main2 beside main,
// and fs|size although image|size is granted. A match by prefix, or by command name without its
// plugin, would fail here.
TEST(Capability, WhoMayCallWhat) {
  auto cap = config::capability();
  struct Case {
    const char* key;
    const char* label;
    bool local;
    bool allowed;
  } cases[] = {
      {"plugin:window|minimize", "main", true, false},
      {"plugin:window|set_size", "settings-v2-window", true, false},
      {"plugin:window|set_always_on_top", "main", true, false},
      {"plugin:window|hide", "main", true, false},
      {"plugin:window|set_focus", "main", true, true},
      {"plugin:window|show", "dm-window", true, true},
      {"plugin:window|close", "infrastructure-window", true, true},
      {"plugin:window|destroy", "max-easter-window", true, true},
      {"plugin:window|internal_toggle_maximize", "main", true, true},
      {"plugin:webview|create_webview_window", "main", true, true},
      {"plugin:fs|size", "main", true, false},
      {"plugin:fs|read_file", "main", true, true},
      {"plugin:fs|write_text_file", "guild-games-window", true, true},
      {"plugin:global-shortcut|register", "main", true, true},
      {"plugin:global-shortcut|unregister_all", "main", true, false},
      {"plugin:shell|execute", "main", true, false},
      {"plugin:shell|spawn", "main", true, false},
      {"plugin:shell|open", "community-point-window", true, true},
      {"plugin:opener|open_url", "main", true, true},
      // Any other label, or a page of another origin, gets nothing.
      {"plugin:window|show", "popup-window", true, false},
      {"plugin:window|show", "main2", true, false},
      {"plugin:window|show", "main", false, false},
      {"plugin:event|listen", "settings-v2-window", false, false},
  };
  // Not fatal, so one run reports every wrong row with its key and label.
  for (const auto& c : cases)
    EXPECT_EQ(shell::is_allowed(cap, c.key, c.label, c.local), c.allowed) << c.key << " on " << c.label;
}

TEST(Capability, OpenerSchemes) {
  auto cap = config::capability();
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://example.org/a?b=c", true}, {"http://example.org/", true}, {"mailto:someone@example.org", true},
      {"tel:+70000000000", true},          {"ms-settings:display", false}, {"file:///etc/passwd", false},
      {"/home/user/file.txt", false},      {"javascript:alert(1)", false}, {"https://exa mple.org/", false},
      {"HTTPS://example.org", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::url_in_scope(c.url, cap.opener_urls), c.allowed) << c.url;
}

}  // namespace
