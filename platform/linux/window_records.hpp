#pragma once
// Reading many windows' facts in one batch of requests (one round trip for all of them).
#include <optional>
#include <vector>

#include "platform/linux/xcb_util.hpp"
#include "platform/top_level_windows.hpp"

namespace corvane::platform::x11 {

struct Atoms {
  explicit Atoms(Connection& x);
  xcb_atom_t client_list, client_list_stacking, wm_pid, wm_name, utf8_string, wm_state, state_above, state_hidden,
      frame_extents, icccm_state, active_window, motif_hints, moveresize, restack, close_window, protocols,
      delete_window, wm_check;
};

struct FrameExtents {
  int left = 0, right = 0, top = 0, bottom = 0;
};

struct WindowRecord {
  TopLevelWindow window;
  bool minimized = false;
  std::optional<std::uint64_t> owner;  // WM_TRANSIENT_FOR
  FrameExtents frame;
};

// One entry per id, absent for ids that no longer name a window.
std::vector<std::optional<WindowRecord>> read_windows(Connection& x, const Atoms& a, const std::vector<xcb_window_t>& ids);
std::optional<WindowRecord> read_window(Connection& x, const Atoms& a, xcb_window_t id);

}  // namespace corvane::platform::x11
