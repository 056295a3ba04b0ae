// One docking call (position_external_bridge_window: enumeration, look-up by the saved handle,
// placement and the read-back) on desktops of 10, 100 and 1,000 top-level windows under X11.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <memory>

#include "external_bridge/bridge.hpp"
#include "platform/testing/x11_window_crowd.hpp"
#include "shell/testing/fake_app.hpp"

using namespace corvane;

namespace {

void BM_PositionBridgeWindow(benchmark::State& state) {
  if (!platform::testing::have_display()) {
    state.SkipWithError("no X display (DISPLAY is not set)");
    return;
  }
  platform::testing::X11WindowCrowd crowd(static_cast<int>(state.range(0)));
  if (!crowd.ok()) {
    state.SkipWithError("cannot create the windows");
    return;
  }
  auto desktop = platform::open_top_level_windows();
  if (!desktop) {
    state.SkipWithError(desktop.error().c_str());
    return;
  }
  shell::testing::FakeWindow caller("main");
  caller.bounds = shell::Rect{0, 0, 1200, 800};
  external_bridge::PositionQuery q;
  q.bridge_id = 1;
  q.browser_id = "system";  // any process's window may be taken by its saved handle
  q.preferred_hwnd = external_bridge::hwnd_text(crowd.ids()[crowd.ids().size() / 2]);
  q.viewport_left = 100;
  q.viewport_top = 80;
  q.viewport_width = 400;
  q.viewport_height = 300;
  // The first call takes the frame off and docks the window. A window manager that has just
  // taken on a thousand windows answers late, so it is repeated until the window is in place; the
  // front end's repeated calls then find the window already docked, as measured below.
  auto t0 = std::chrono::steady_clock::now();
  bool docked = false;
  while (!docked && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(90)) {
    auto r = external_bridge::position_external_bridge_window(**desktop, &caller, q);
    auto b = (*desktop)->frame_bounds(crowd.ids()[crowd.ids().size() / 2]);
    docked = r && (*r)["applied"].get<bool>() && b && b->left == 100 && b->top == 80 && b->width == 400 && b->height == 300;
  }
  if (!docked) {
    state.SkipWithError("the window manager did not dock the window");
    return;
  }
  state.counters["settle_ms"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  for (auto _ : state) {
    auto r = external_bridge::position_external_bridge_window(**desktop, &caller, q);
    if (!r || !(*r)["applied"].get<bool>()) {
      state.SkipWithError(r ? r->dump().c_str() : r.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(r);
  }
  state.counters["windows"] = static_cast<double>(state.range(0));
}

}  // namespace

BENCHMARK(BM_PositionBridgeWindow)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
