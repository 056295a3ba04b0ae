/*
 * Builds the configuration the shell is started with: the main window, the page policy, the icons,
 * the front-end table and the command permissions. build_app_context fills one AppContext and
 * calls content_security_policy and capability on the way. Both of those take no input and depend
 * on compiled-in values alone, so they can also be called separately and in either order. The
 * front-end table is not copied but pointed to, and the icon bytes are checked for size before
 * they are described as images.
 */
#include "config/app_context.hpp"

#include <stdexcept>

namespace corvane::config {

namespace {

// An outside domain: the bare host and any sub-domain, both over https.
std::string domain(const char* host) { return std::string("https://") + host + " https://*." + host; }

// Each source brings its own leading space and the semicolon closes the list: "worker-src" with
// 'self' and blob: becomes "worker-src 'self' blob:;". An empty list would give just the name and
// the semicolon.
std::string directive(const char* name, std::initializer_list<std::string> sources) {
  std::string out = name;
  for (const auto& s : sources) (out += ' ') += s;
  return out + ";";
}

}  // namespace

// The array fixes the order of the directives and of their sources, and the policy test compares
// the whole string, so any change here needs the same change there. Keywords such as 'self' carry
// single quotes inside the C++ string because the policy syntax requires them; without the quotes
// a browser reads a host name.
std::string content_security_policy() {
  const std::string dev_loopback_name = "http://localhost:3000";
  const std::string dev_lan = std::string("http://") + CORVANE_CSP_DEV_LAN_HOST + ":3000";
  const std::string dev_loopback_ip = "http://127.0.0.1:3000";
  std::string directives[] = {
      directive("default-src", {"'self'"}),
      directive("connect-src", {"'self'", "blob:", "asset:", CORVANE_CSP_ASSET_ORIGIN, dev_loopback_name, dev_lan,
                                dev_loopback_ip, domain(CORVANE_CSP_SERVICE_DOMAIN_IDN), domain(CORVANE_CSP_SERVICE_DOMAIN),
                                "ws:", "wss:", domain(CORVANE_CSP_VK), domain(CORVANE_CSP_VK_VIDEO),
                                domain(CORVANE_CSP_RUTUBE)}),
      directive("img-src", {"'self'", "data:", "blob:", dev_loopback_name, dev_lan, dev_loopback_ip, "https:"}),
      directive("style-src", {"'self'", "'unsafe-inline'"}),
      directive("script-src", {"'self'", "'unsafe-inline'", "'unsafe-eval'", domain(CORVANE_CSP_VK)}),
      directive("worker-src", {"'self'", "blob:"}),
      directive("frame-src", {"'self'", std::string("https://") + CORVANE_CSP_YOUTUBE,
                              std::string("https://") + CORVANE_CSP_YOUTUBE_NOCOOKIE,
                              std::string("https://") + CORVANE_CSP_YOUTUBE_BARE,
                              std::string("https://") + CORVANE_CSP_YANDEX_MUSIC, domain(CORVANE_CSP_VK_VIDEO),
                              domain(CORVANE_CSP_VK), domain(CORVANE_CSP_RUTUBE)}),
      directive("media-src", {"'self'", "https:", "blob:"}),
      directive("font-src", {"'self'", "data:"}),
  };
  std::string out;
  for (const auto& d : directives) {
    // The space goes before every directive but the first, so the policy neither starts nor ends
    // with one.
    if (!out.empty()) out += ' ';
    out += d;
  }
  return out;
}

// Permissions are a list of grants: a command that is absent is refused, as window|hide is while
// window|show is granted. Adding or removing a name also changes the total and the per-plugin
// counts in the tests.
shell::Capability capability() {
  // Built once, on the first call; the Capability below is filled anew on each call, so a caller
  // may change its own.
  static const std::vector<std::pair<std::string, std::vector<std::string>>> commands = {
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version", "version"}},
      {"dialog", {"ask", "confirm", "message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"fs", {"copy_file", "create", "exists", "fstat", "ftruncate", "lstat", "mkdir", "open", "read", "read_dir",
              "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "remove", "rename",
              "scope-app-index", "scope-app-recursive", "seek", "stat", "truncate", "unwatch", "watch", "write",
              "write_file", "write_text_file"}},
      {"global-shortcut", {"is_registered", "register", "unregister"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                "set_text", "text"}},
      {"notification", {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
                        "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
                        "register_action_types", "register_listener", "remove_active", "request_permission", "show"}},
      {"opener", {"open_path", "open_url", "reveal_item_in_dir"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"shell", {"open"}},
      {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
                "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"create_webview_window", "get_all_webviews", "internal_toggle_devtools", "webview_position",
                   "webview_size"}},
      {"window", {"available_monitors", "close", "current_monitor", "cursor_position", "destroy", "get_all_windows",
                  "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
                  "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                  "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                  "outer_position", "outer_size", "primary_monitor", "scale_factor", "set_focus", "show", "theme",
                  "title"}},
  };
  shell::Capability cap;
  // Flattens the table into full keys: plugin "shell" with the name "open" gives
  // "plugin:shell|open".
  for (const auto& [plugin, names] : commands)
    for (const auto& name : names) cap.allowed.insert("plugin:" + plugin + "|" + name);
  cap.windows = {"community-point-window", "dm-window",         "guild-games-window", "infrastructure-window",
                 "main",                   "max-easter-window", "settings-v2-window"};
  cap.fs_scope = {"$DOWNLOAD", "$DOWNLOAD/*", "$APPLOCALDATA", "$APPLOCALDATA/**", "$APPDATA", "$APPDATA/*"};
  // The same pattern as asset_scope in build_app_context; moving the models folder means changing
  // both.
  cap.fs_read_file_scope = {"$RESOURCE/models/*"};
  cap.opener_urls = {"mailto:*", "tel:*", "http://*", "https://*"};
  return cap;
}

// Keeps the address of resources, so the table must outlive the returned context. Throws
// std::logic_error when an icon has the wrong size, and then no context is returned.
shell::AppContext build_app_context(const shell::ResourceTable& resources) {
  shell::AppContext ctx;
  ctx.product_name = "Corvane";
  // The version is written three times in this function: here, in the window title and in
  // ctx.package. They have to be raised together.
  ctx.version = "1.0.2";
  ctx.identifier = "com.velkoran.corvane";

  shell::WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Corvane v1.0.2 - Final";
  main.width = 1200;
  main.height = 800;
  main.min_width = 800;
  main.min_height = 600;
  main.maximized = true;
  main.devtools = true;
  // The vector takes a copy, so a setting made on main after this line would be lost.
  ctx.windows.push_back(main);

  ctx.csp = content_security_policy();
  ctx.asset_scope = "$RESOURCE/models/*";

  auto tray = tray_icon_rgba();
  auto icon = window_icon_rgba();
  // Four bytes per pixel: 32 * 32 * 4 = 4096 for the tray and 16 * 16 * 4 = 1024 for the window.
  // The widths and heights given below are literals, so this check is what ties them to the real
  // byte counts.
  if (tray.size() != 32 * 32 * 4 || icon.size() != 16 * 16 * 4)
    throw std::logic_error("compiled-in icons have the wrong size");
  // This "main" is the tray's id, a separate name from the window label with the same text.
  ctx.tray = shell::TrayConfig{"main", {32, 32, tray}, std::nullopt, std::nullopt};

  ctx.resources = &resources;
  ctx.package = {"Corvane", "1.0.2", "Corvane developers", "Desktop client of the guild's community service",
                 "corvane"};
  ctx.capability = capability();
  ctx.window_icon = {16, 16, icon};
  return ctx;
}

}  // namespace corvane::config
