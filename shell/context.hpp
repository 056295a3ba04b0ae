#pragma once
// What the application hands the shell once at start-up: identity, the configured windows, the
// page policy, the tray, icons, the resource table and the command permissions.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/capability.hpp"
#include "shell/resources.hpp"

namespace corvane::shell {

struct WindowConfig {
  std::string label;
  std::string url;  // a path of the application's own origin, e.g. "index.html" or "/dm"
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width, min_height;
  bool create = true;
  bool maximized = false;
  bool resizable = true;
  bool visible = true;
  bool decorations = true;
  bool center = false;
  bool focus = true;
  bool devtools = false;
};

struct Image {
  int width = 0;
  int height = 0;
  std::span<const unsigned char> rgba;  // width * height * 4 bytes, rows from the top
};

struct TrayConfig {
  std::string id = "main";
  Image icon;
  std::optional<std::string> tooltip;
  std::optional<std::string> title;
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
  std::string project_name;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string csp;
  std::string asset_scope;
  std::optional<TrayConfig> tray;
  Image window_icon;
  PackageInfo package;
  const ResourceTable* resources = nullptr;
  Capability capability;
};

}  // namespace corvane::shell
