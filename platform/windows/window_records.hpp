#pragma once
// What one top-level window tells about itself, read with the plain window functions.
#include <windows.h>

#include <optional>
#include <string>

#include "platform/desktop_windows.hpp"

namespace corvane::platform::win {

inline HWND hwnd_of(std::uint64_t id) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id)); }
inline std::uint64_t id_of(HWND w) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(w)); }

// The window text, trimmed.
std::string window_title(HWND w);
// The class name, trimmed.
std::string window_class(HWND w);
// The outer rectangle; absent when it cannot be read or is not of positive size.
std::optional<WindowBounds> window_rect(HWND w);
bool is_topmost(HWND w);
// 0 when it cannot be read.
std::uint32_t window_process(HWND w);

}  // namespace corvane::platform::win
