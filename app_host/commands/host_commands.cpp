/*
 * Binds the commands about the host itself: greeting, power and always-on-top settings, system and
 * load figures, and restart. The two window settings go to the one object behind window_power(),
 * which also gets the app handle; the figures are gathered anew by each call.
 */
#include "app_host/commands/commands.hpp"
#include "app_host/restart.hpp"
#include "app_host/runtime_load.hpp"
#include "app_host/system_info.hpp"
#include "app_host/window_power.hpp"

namespace corvane::app_host {

namespace {

// Settings and restart have no value to report, so success is answered with null and a failure
// with its own text.
Outcome null_or_error(const std::expected<void, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return answer_null();
}

}  // namespace

void register_host_commands(CommandIndex& index) {
  index.add_sync("greet", [](const CallContext&, const args::Args& a) -> Outcome {
    CV_TRY(name, a.required<std::string>("name"));
    return Answer("Hello, " + name + "! This greeting comes from the Corvane native host.");
  });

  index.add_sync("set_windows_idle_power_behavior", [](const CallContext& ctx, const args::Args& a) -> Outcome {
    CV_TRY(behavior, a.required<std::string>("behavior"));
    return null_or_error(window_power().set_idle_behavior(ctx.app, behavior));
  });

  index.add_sync("set_windows_always_on_top", [](const CallContext& ctx, const args::Args& a) -> Outcome {
    CV_TRY(enabled, a.required<bool>("enabled"));
    return null_or_error(window_power().set_always_on_top(ctx.app, enabled));
  });

  index.add_sync("get_client_system_info", [](const CallContext&, const args::Args&) -> Outcome {
    // Collecting this information has no error result, unlike the load snapshot below, which is
    // checked before it is converted.
    return to_json(collect_client_system_info());
  });

  index.add_sync("get_client_runtime_load_snapshot", [](const CallContext&, const args::Args&) -> Outcome {
    auto s = get_client_runtime_load_snapshot();
    if (!s) return std::unexpected(s.error());
    return to_json(*s);
  });

  index.add_sync("restart_current_app", [](const CallContext& ctx, const args::Args&) -> Outcome {
    return null_or_error(restart_current_app(ctx.app));
  });
}

}  // namespace corvane::app_host
