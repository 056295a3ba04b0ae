/*
 * Binds the external bridge commands, which list, launch, find, move and close browser windows. A
 * handler reads its arguments into a query or viewport, and those that look up windows then open a
 * window list for that one call and lend it to the bridge function. Launching works from the
 * calling window and the start URL and needs no such list. Nothing is remembered here between
 * calls, so the caller sends the window hints again with each one.
 */
#include <unistd.h>

#include "app_host/commands/commands.hpp"
#include "external_bridge/bridge.hpp"

namespace corvane::app_host {
namespace {

namespace eb = corvane::external_bridge;

// Opens the window list, runs body on it at once and returns its answer. The list is held by a
// local, so body must not keep the reference. Whatever made the opening fail, the caller gets the
// one fixed text.
template <class F>
Outcome with_desktop(F&& body) {
  auto desktop = platform::open_top_level_windows();
  if (!desktop) return std::unexpected(std::string(eb::kEnumerateError));
  // The first star opens the expected, the second the pointer inside it.
  return body(**desktop);
}

// Each part may be missing on its own, so a launch works with no viewport or with half of one.
// Positioning doesn't use this reader, since it requires all four numbers.
std::expected<eb::Viewport, std::string> read_viewport(const args::Args& a) {
  CV_TRY(left, a.optional<std::int32_t>("viewportLeft"));
  CV_TRY(top, a.optional<std::int32_t>("viewportTop"));
  CV_TRY(width, a.optional<std::int32_t>("viewportWidth"));
  CV_TRY(height, a.optional<std::int32_t>("viewportHeight"));
  return eb::Viewport{left, top, width, height};
}

// bridgeId, browserId, processId, domainHint, preferredHwnd, allowBrowserFallback.
std::expected<eb::WindowQuery, std::string> read_window_query(const args::Args& a) {
  eb::WindowQuery q;
  CV_TRY(bridge_id, a.required<std::int64_t>("bridgeId"));
  CV_TRY(browser_id, a.required<std::string>("browserId"));
  CV_TRY(process_id, a.optional<std::uint32_t>("processId"));
  CV_TRY(domain_hint, a.optional<std::string>("domainHint"));
  CV_TRY(preferred_hwnd, a.optional<std::string>("preferredHwnd"));
  CV_TRY(allow_fallback, a.optional<bool>("allowBrowserFallback"));
  // Reached only when all six reads succeeded. Missing optionals stay empty and get no default
  // here, so the fallback flag can be true, false or not given.
  q.bridge_id = bridge_id;
  q.browser_id = std::move(browser_id);
  q.process_id = process_id;
  q.domain_hint = std::move(domain_hint);
  q.preferred_hwnd = std::move(preferred_hwnd);
  q.allow_browser_fallback = allow_fallback;
  return q;
}

}  // namespace

// The commands of one bridge window take their turns on the blocking pool: closing, detaching and
// positioning wait for the window manager (closing up to 2.6 s), and a position still under way
// when the member detaches must not answer after the detach and dock the window again. The lists
// only read the window list and stay on the UI thread.
void register_bridge_commands(CommandIndex& index) {
  index.add_sync("list_external_bridge_browsers", [](const CallContext&, const args::Args&) -> Outcome {
    return eb::list_external_bridge_browsers();
  });
  index.add_sync("list_external_bridge_windows", [](const CallContext&, const args::Args& a) -> Outcome {
    CV_TRY(browser_id, a.required<std::string>("browserId"));
    CV_TRY(domain_hint, a.optional<std::string>("domainHint"));
    // Capturing by reference holds because with_desktop runs the lambda before this handler
    // returns.
    return with_desktop([&](platform::TopLevelWindows& d) { return eb::list_external_bridge_windows(d, browser_id, domain_hint); });
  });
  // The second argument names the call argument that picks the queue: two calls with bridgeId 7
  // run one after the other. The handler still reads bridgeId itself, for the launch.
  index.add_sync_in_turn("open_external_bridge", "bridgeId", [](const CallContext& ctx, const args::Args& a) -> Outcome {
    CV_TRY(bridge_id, a.required<std::int64_t>("bridgeId"));
    CV_TRY(browser_id, a.required<std::string>("browserId"));
    CV_TRY(start_url, a.required<std::string>("startUrl"));
    CV_TRY(viewport, read_viewport(a));
    return eb::launch_external_bridge(ctx.window.get(), bridge_id, browser_id, start_url, viewport);
  });
  index.add_sync_in_turn("refresh_external_bridge", "bridgeId", [](const CallContext& ctx, const args::Args& a) -> Outcome {
    CV_TRY(bridge_id, a.required<std::int64_t>("bridgeId"));
    CV_TRY(browser_id, a.required<std::string>("browserId"));
    CV_TRY(start_url, a.required<std::string>("startUrl"));
    // Read and checked; the earlier browser process is left alone.
    CV_TRY(process_id, a.optional<std::uint32_t>("processId"));
    (void)process_id;
    CV_TRY(viewport, read_viewport(a));
    return eb::launch_external_bridge(ctx.window.get(), bridge_id, browser_id, start_url, viewport);
  });
  index.add_sync_in_turn("close_external_bridge", "bridgeId", [](const CallContext&, const args::Args& a) -> Outcome {
    eb::CloseQuery q;
    CV_TRY(bridge_id, a.required<std::int64_t>("bridgeId"));
    CV_TRY(process_id, a.optional<std::uint32_t>("processId"));
    // Optional here, though opening requires it: a close request may come with nothing but the
    // bridge id.
    CV_TRY(browser_id, a.optional<std::string>("browserId"));
    CV_TRY(domain_hint, a.optional<std::string>("domainHint"));
    CV_TRY(captured_hwnd, a.optional<std::string>("capturedHwnd"));
    CV_TRY(close_strategy, a.optional<std::string>("closeStrategy"));
    // The braces fill by position. The last four values have the same type, so two of them swapped
    // would still compile.
    q = {bridge_id, process_id, std::move(browser_id), std::move(domain_hint), std::move(captured_hwnd),
         std::move(close_strategy)};
    return with_desktop([&](platform::TopLevelWindows& d) {
      // This is the host's own process id, not the browser's; the browser's travels inside q.
      return eb::close_external_bridge(d, q, static_cast<std::uint32_t>(::getpid()));
    });
  });
  index.add_sync_in_turn("set_external_bridge_detached", "bridgeId", [](const CallContext&, const args::Args& a) -> Outcome {
    CV_TRY(q, read_window_query(a));
    return with_desktop([&](platform::TopLevelWindows& d) { return eb::set_external_bridge_detached(d, q); });
  });
  index.add_sync_in_turn("inspect_external_bridge_window", "bridgeId", [](const CallContext& ctx, const args::Args& a) -> Outcome {
    CV_TRY(q, read_window_query(a));
    return with_desktop(
        [&](platform::TopLevelWindows& d) { return eb::inspect_external_bridge_window(d, ctx.window.get(), q); });
  });
  index.add_sync_in_turn("position_external_bridge_window", "bridgeId", [](const CallContext& ctx, const args::Args& a) -> Outcome {
    CV_TRY(base, read_window_query(a));
    eb::PositionQuery q;
    // The cast selects the base part of q, so this assignment fills the shared window fields and
    // leaves the position fields for the lines below.
    static_cast<eb::WindowQuery&>(q) = std::move(base);
    CV_TRY(always_on_top, a.optional<bool>("alwaysOnTop"));
    // The values are signed, so a position left of or above the origin, such as -1920, is passed
    // on as it is.
    CV_TRY(left, a.required<std::int32_t>("viewportLeft"));
    CV_TRY(top, a.required<std::int32_t>("viewportTop"));
    CV_TRY(width, a.required<std::int32_t>("viewportWidth"));
    CV_TRY(height, a.required<std::int32_t>("viewportHeight"));
    q.always_on_top = always_on_top;
    q.viewport_left = left;
    q.viewport_top = top;
    q.viewport_width = width;
    q.viewport_height = height;
    return with_desktop(
        [&](platform::TopLevelWindows& d) { return eb::position_external_bridge_window(d, ctx.window.get(), q); });
  });
}

}  // namespace corvane::app_host
