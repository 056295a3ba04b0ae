// One docking call (position_external_bridge_window: enumeration, look-up by the saved handle,
// placement and the read-back) on desktops of 10, 100 and 1,000 top-level windows: under X11
// with Google Benchmark, and in the Windows build (under Wine here) with a plain timed loop, since
// that build has no benchmark library.
#include <chrono>
#include <memory>
#include <string>

#include "external_bridge/bridge.hpp"
#include "shell/testing/fake_app.hpp"

#ifdef _WIN32
#include <cstdio>

#include "platform/testing/win_window_crowd.hpp"
#else
#include <benchmark/benchmark.h>
#include <unistd.h>

#include "platform/testing/x11_window_crowd.hpp"
#endif

using namespace corvane;

namespace {

#ifdef _WIN32
using Crowd = platform::testing::WinWindowCrowd;
bool have_desktop() { return true; }
#else
using Crowd = platform::testing::X11WindowCrowd;
bool have_desktop() { return platform::testing::have_display(); }
#endif

// The crowd, the desktop and one docking query for the middle window of the crowd.
struct DockFixture {
  explicit DockFixture(int windows) : crowd(windows) {
    if (!crowd.ok()) {
      error = "cannot create the windows";
      return;
    }
    auto d = platform::open_top_level_windows();
    if (!d) {
      error = d.error();
      return;
    }
    desktop = std::move(*d);
    caller.bounds = shell::Rect{0, 0, 1200, 800};
    target = crowd.ids()[crowd.ids().size() / 2];
    q.bridge_id = 1;
    q.browser_id = "system";  // any process's window may be taken by its saved handle
    q.preferred_hwnd = external_bridge::hwnd_text(target);
    q.viewport_left = 100;
    q.viewport_top = 80;
    q.viewport_width = 400;
    q.viewport_height = 300;
  }
  // The first call takes the frame off and docks the window. A window manager that has just
  // taken on a thousand windows answers late, so it is repeated until the window is in place; the
  // front end's repeated calls then find the window already docked, as measured.
  bool settle() {
    auto t0 = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(90)) {
      auto r = external_bridge::position_external_bridge_window(*desktop, &caller, q);
      auto b = desktop->frame_bounds(target);
      if (r && (*r)["applied"].get<bool>() && b && b->left == 100 && b->top == 80 && b->width == 400 && b->height == 300) {
        settle_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        return true;
      }
    }
    error = "the window manager did not dock the window";
    return false;
  }
  // One docking call; the error when it did not apply.
  std::optional<std::string> dock_once() {
    auto r = external_bridge::position_external_bridge_window(*desktop, &caller, q);
    if (!r || !(*r)["applied"].get<bool>()) return r ? r->dump() : r.error();
    return std::nullopt;
  }

  Crowd crowd;
  std::unique_ptr<platform::TopLevelWindows> desktop;
  shell::testing::FakeWindow caller{"main"};
  external_bridge::PositionQuery q;
  std::uint64_t target = 0;
  double settle_ms = 0;
  std::string error;
};

}  // namespace

#ifndef _WIN32

namespace {

void BM_PositionBridgeWindow(benchmark::State& state) {
  if (!have_desktop()) {
    state.SkipWithError("no X display (DISPLAY is not set)");
    return;
  }
  DockFixture f(static_cast<int>(state.range(0)));
  if (!f.error.empty() || !f.settle()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  state.counters["settle_ms"] = f.settle_ms;
  for (auto _ : state) {
    if (auto err = f.dock_once()) {
      state.SkipWithError(err->c_str());
      break;
    }
  }
  state.counters["windows"] = static_cast<double>(state.range(0));
}

}  // namespace

BENCHMARK(BM_PositionBridgeWindow)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();

#else

// Each size: calls for at least half a second (and 10 calls), reported as the mean per call.
int main() {
  for (int windows : {10, 100, 1000}) {
    DockFixture f(windows);
    if (!f.error.empty() || !f.settle()) {
      std::printf("BM_PositionBridgeWindow/%d  skipped: %s\n", windows, f.error.c_str());
      continue;
    }
    int calls = 0;
    auto t0 = std::chrono::steady_clock::now();
    std::chrono::duration<double, std::milli> spent{};
    std::optional<std::string> failed;
    while (calls < 10 || spent.count() < 500) {
      if ((failed = f.dock_once())) break;
      ++calls;
      spent = std::chrono::steady_clock::now() - t0;
    }
    if (failed) {
      std::printf("BM_PositionBridgeWindow/%d  failed: %s\n", windows, failed->c_str());
      continue;
    }
    std::printf("BM_PositionBridgeWindow/%d/real_time  %.3f ms  %d calls  settle_ms=%.1f windows=%d\n", windows,
                spent.count() / calls, calls, f.settle_ms, windows);
    std::fflush(stdout);
  }
  return 0;
}

#endif
