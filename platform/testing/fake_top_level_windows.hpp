/*
 * Keeps a desktop as a plain vector of windows: a test fills it, the code being tested reads and
 * changes it through the TopLevelWindows interface, and the test then inspects the windows and the
 * call log. Requests that change a window go through note() before the id is looked up, so one
 * that fails or names a missing window is logged too. Reads answer from the current state and
 * leave no log entry, though list() and process_executable() keep counters.
 */
#pragma once
// A recorded desktop for unit tests: windows with their state, and every request made of them.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/top_level_windows.hpp"

namespace corvane::platform::testing {

class FakeTopLevelWindows : public TopLevelWindows {
 public:
  struct Window {
    TopLevelWindow w;
    bool minimized = false;
    bool decorated = true;
    std::optional<std::uint64_t> owner;
    bool ignores_close = false;
    bool refuses_place = false;
    // Pixels the window comes out larger than asked, as a frame the program adds itself.
    int extra_width = 0, extra_height = 0;
  };
  // Stacking and bounds carry meaning only for "place", and on only for "decorations"; other calls
  // leave them at these defaults.
  struct Call {
    std::string what;  // "restore", "decorations", "place", "close"
    std::uint64_t id = 0;
    Stacking stacking = Stacking::Normal;
    WindowBounds bounds;
    bool on = false;
  };

  // The reference points into the vector, so it holds only until the next add or a close that
  // removes a window; after that, look the window up again with find().
  Window& add(TopLevelWindow w) {
    Window entry;
    entry.w = std::move(w);
    windows.push_back(std::move(entry));
    return windows.back();
  }
  Window* find(std::uint64_t id) {
    for (auto& w : windows)
      if (w.w.id == id) return &w;
    return nullptr;
  }
  std::vector<Call> calls_of(std::string_view what) const {
    std::vector<Call> out;
    for (const auto& c : calls)
      if (c.what == what) out.push_back(c);
    return out;
  }

  std::expected<std::vector<TopLevelWindow>, std::string> list() override {
    ++list_calls;
    // The count has already risen here, so a scripted failure still shows as an attempt.
    if (list_error) return std::unexpected(*list_error);
    std::vector<TopLevelWindow> out;
    for (auto& w : windows) out.push_back(w.w);
    return out;
  }
  bool exists(std::uint64_t id) override { return find(id) != nullptr; }
  std::optional<WindowBounds> frame_bounds(std::uint64_t id) override {
    auto* w = find(id);
    return w ? w->w.bounds : std::nullopt;
  }
  bool is_minimized(std::uint64_t id) override {
    auto* w = find(id);
    return w && w->minimized;
  }
  bool is_topmost(std::uint64_t id) override {
    auto* w = find(id);
    return w && w->w.topmost;
  }
  void restore(std::uint64_t id) override {
    note("restore", id);
    if (auto* w = find(id)) w->minimized = false;
  }
  std::optional<std::uint64_t> foreground() override { return front; }
  std::optional<std::uint64_t> owner(std::uint64_t id) override {
    auto* w = find(id);
    return w ? w->owner : std::nullopt;
  }
  bool has_decorations(std::uint64_t id) override {
    auto* w = find(id);
    return w && w->decorated;
  }
  void set_decorations(std::uint64_t id, bool on) override {
    note("decorations", id, Stacking::Normal, {}, on);
    if (auto* w = find(id)) w->decorated = on;
  }
  std::expected<void, std::string> place(std::uint64_t id, Stacking stacking, const WindowBounds& outer) override {
    note("place", id, stacking, outer);
    auto* w = find(id);
    if (!w) return std::unexpected("the window does not exist");
    if (w->refuses_place) return std::unexpected("refused");
    // The caller's size is not what it reads back: asked for a width of 800 with extra_width 16,
    // the window reports 816, while left and top stay as asked.
    w->w.bounds = WindowBounds{outer.left, outer.top, outer.width + w->extra_width, outer.height + w->extra_height};
    // Any stacking other than KeepAbove also takes an earlier topmost state away.
    w->w.topmost = stacking == Stacking::KeepAbove;
    return {};
  }
  std::expected<void, std::string> request_close(std::uint64_t id) override {
    note("close", id);
    auto* w = find(id);
    if (!w) return std::unexpected("the window does not exist");
    // A window that ignores the close still yields success, so only exists() tells the two
    // outcomes apart. Erasing invalidates w, which is not used afterwards.
    if (!w->ignores_close) std::erase_if(windows, [&](const Window& x) { return x.w.id == id; });
    return {};
  }
  std::optional<std::string> process_executable(std::uint32_t pid) override {
    // Counts lookups per pid, unknown ones included, so a test can tell how often the same process
    // was asked about.
    ++executable_reads[pid];
    auto it = executables.find(pid);
    if (it == executables.end()) return std::nullopt;
    return it->second;
  }

  void note(std::string what, std::uint64_t id, Stacking stacking = Stacking::Normal, WindowBounds bounds = {},
            bool on = false) {
    Call c;
    c.what = std::move(what);
    c.id = id;
    c.stacking = stacking;
    c.bounds = bounds;
    c.on = on;
    calls.push_back(std::move(c));
  }

  std::vector<Window> windows;  // top of the stacking order first
  std::map<std::uint32_t, std::string> executables;
  std::map<std::uint32_t, int> executable_reads;
  std::optional<std::uint64_t> front;
  std::optional<std::string> list_error;
  std::vector<Call> calls;
  int list_calls = 0;
};

}  // namespace corvane::platform::testing
