#pragma once
// The window manager's keep-above state of a top-level window, by its native id.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace corvane::platform {

// Asks the window manager to keep the window above others (or to stop doing so). A window that
// is not mapped yet gets the state in its properties, which the window manager reads at mapping.
std::expected<void, std::string> set_keep_above(std::uint64_t window, bool on);
// What the window manager reports; nullopt when the window's state cannot be read.
std::optional<bool> is_keep_above(std::uint64_t window);

}  // namespace corvane::platform
