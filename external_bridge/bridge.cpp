/*
 * Finds installed browsers, lists them for the user and starts one on a bridge element's page. A
 * browser id leads to a row of one fixed table; outside Windows the row's program names are
 * searched in a list of folders, while Windows tries known install paths. A launch checks the
 * address first, then hands it to the desktop's default handler or opens it in a chosen browser's
 * application window. Failures return as text for the user, and success returns the ids with the
 * started process.
 */
#include "external_bridge/bridge.hpp"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdlib>

#include <fmt/format.h>

#include "common/text.hpp"
#include "external_bridge/browser_programs.hpp"
#include "platform/process.hpp"

namespace corvane::external_bridge {

namespace {

struct BrowserRow {
  std::string_view id;
  std::string_view label;
  std::vector<std::string_view> programs;  // looked up in this order
};

// Built once and never changed, so the row pointers handed out stay valid. The row order is also
// the order of the list answer.
const std::vector<BrowserRow>& browser_table() {
  static const std::vector<BrowserRow> rows = {
      {"edge", "Microsoft Edge", {"microsoft-edge", "microsoft-edge-stable"}},
      {"chrome", "Google Chrome", {"google-chrome", "google-chrome-stable", "chromium"}},
      {"yandex", "Яндекс Браузер", {"yandex-browser"}},
      {"opera", "Opera", {"opera"}},
      {"system", "Системный браузер", {}},
  };
  return rows;
}

// The match is exact, so callers pass an id already in lower case; null means an unknown id.
const BrowserRow* browser_row(std::string_view id) {
  for (const auto& r : browser_table())
    if (r.id == id) return &r;
  return nullptr;
}

#ifndef _WIN32
// Null and empty text give no folders, and empty parts are dropped: "/a::/b" gives /a and /b.
std::vector<std::filesystem::path> split_path(const char* value) {
  std::vector<std::filesystem::path> out;
  std::string_view v = value ? value : "";
  while (!v.empty()) {
    auto colon = v.find(':');
    auto part = v.substr(0, colon);
    if (!part.empty()) out.emplace_back(part);
    if (colon == std::string_view::npos) break;
    v.remove_prefix(colon + 1);
  }
  return out;
}

// Folders can carry the execute bit too, hence the regular-file test; the error_code form makes an
// unreadable path a plain no instead of an exception.
bool is_program(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> find_on(const std::vector<std::filesystem::path>& dirs, std::string_view name) {
  for (const auto& d : dirs)
    if (auto p = d / name; is_program(p)) return p;
  return std::nullopt;
}

std::vector<std::filesystem::path> browser_dirs() {
  // The variable replaces the whole list, even when set to an empty string: then no folder is
  // searched and no browser is found.
  if (const char* over = std::getenv(kBrowserSearchPathVar)) return split_path(over);
  auto dirs = split_path(std::getenv("PATH"));
  // Appended after PATH, so a program found through PATH wins over these folders.
  for (const char* d : {"/usr/local/bin", "/usr/bin", "/snap/bin", "/opt/google/chrome", "/opt/microsoft/msedge",
                        "/opt/yandex/browser", "/usr/lib/x86_64-linux-gnu/opera", "/usr/lib/opera"})
    dirs.emplace_back(d);
  return dirs;
}
#endif

}  // namespace

std::string browser_label(std::string_view browser_id) {
  const auto* r = browser_row(browser_id);
  return std::string(r ? r->label : "Неизвестный браузер");
}

std::optional<std::filesystem::path> find_browser_executable(std::string_view browser_id) {
#ifdef _WIN32
  return first_existing(windows_browser_candidates(browser_id, [](const char* name) -> std::optional<std::string> {
    if (const char* v = std::getenv(name)) return std::string(v);
    return std::nullopt;
  }));
#else
  const auto* r = browser_row(browser_id);
  // "system" has no programs of its own and gives none, just like an unknown id.
  if (!r || r->programs.empty()) return std::nullopt;
  auto dirs = browser_dirs();
  // Names go before folders: google-chrome in the last folder is chosen over chromium in the
  // first.
  for (auto name : r->programs)
    if (auto p = find_on(dirs, name)) return p;
  return std::nullopt;
#endif
}

Answer list_external_bridge_browsers() {
  Answer out = Answer::array();
  for (const auto& r : browser_table()) {
    Answer row = Answer::object();
    row["id"] = r.id;
    row["label"] = r.label;
    // Reported as available without a search; a launch can still fail if the opener is not found.
    if (r.id == "system") {
      row["available"] = true;
      row["path"] = nullptr;
    } else {
      auto p = find_browser_executable(r.id);
      row["available"] = p.has_value();
      row["path"] = p ? Answer(common::path_text(*p)) : Answer(nullptr);
    }
    out.push_back(std::move(row));
  }
  return out;
}

Found<Answer> launch_external_bridge(const shell::Window* caller, std::int64_t bridge_id, std::string_view browser,
                                     std::string_view start_url, const Viewport& vp) {
  auto address = bridge_page_address(start_url);
  if (!address) return std::unexpected(address.error());
  // From here on, and in the answer, the normalized id is used instead of the caller's spelling.
  std::string id = trim_lower(browser);
  std::expected<int, std::string> child;
  if (id == "system") {
#ifdef _WIN32
    auto launch = windows_system_browser_launch(*address);
    child = platform::spawn_detached(launch.program, launch.args, launch.options);
    if (!child) return std::unexpected("Не удалось открыть системный браузер: " + child.error());
#else
    // The desktop's default handler; the address is an argument and in the environment only.
    auto opener = find_on(split_path(std::getenv("PATH")), "xdg-open");
    // Looked up on PATH alone; the browser search variable has no effect here.
    if (!opener) return std::unexpected("Не удалось открыть системный браузер: xdg-open не найден");
    platform::SpawnOptions opts;
    opts.extra_env.emplace_back("CORVANE_OPEN_URL", *address);
    child = platform::spawn_detached(*opener, {*address}, opts);
    if (!child) return std::unexpected("Не удалось открыть системный браузер: " + child.error());
#endif
  } else {
    auto exe = find_browser_executable(id);
    if (!exe) return std::unexpected("Браузер «" + browser_label(id) + "» не найден");
    std::vector<std::string> args{"--app=" + *address};
    // Placement is all or nothing: with a value absent, a side below 33 or no caller window, the
    // browser places itself. A left or top of 0 counts as present.
    if (vp.left && vp.top && vp.width && vp.height && *vp.width >= 33 && *vp.height >= 33 && caller) {
      if (auto inner = caller->inner_bounds()) {
        // The viewport is relative to the caller's inner area, so its origin is added. Unsigned
        // addition wraps where signed overflow would be undefined: left -10 and origin 100 still
        // give 90.
        auto x = static_cast<std::int32_t>(static_cast<std::uint32_t>(*vp.left) + static_cast<std::uint32_t>(inner->x));
        auto y = static_cast<std::int32_t>(static_cast<std::uint32_t>(*vp.top) + static_cast<std::uint32_t>(inner->y));
        args.push_back(fmt::format("--window-position={},{}", x, y));
        args.push_back(fmt::format("--window-size={},{}", *vp.width, *vp.height));
      }
    }
    child = platform::spawn_detached(*exe, args);
    if (!child) return std::unexpected("Не удалось открыть мост: " + child.error());
  }
  Answer a = Answer::object();
  a["bridge_id"] = bridge_id;
  a["browser_id"] = id;
  // For "system" this is the process of the opener, not of the browser it starts.
  a["process_id"] = static_cast<std::uint32_t>(*child);
  return a;
}

}  // namespace corvane::external_bridge
