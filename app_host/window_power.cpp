/*
 * Keeps two window choices, idle power and always-on-top, in one guarded state and turns them into
 * calls on the windows and on a platform power request. The two commands store a choice and apply
 * it under the lock, apply() repeats both steps from the stored values, and release() closes the
 * request. A per-thread flag, raised while one of these four runs, makes apply() and release()
 * return at once when a window call leads back into them on the same thread.
 */
#include "app_host/window_power.hpp"

namespace corvane::app_host {

using platform::PowerRequestKind;

IdlePowerBehavior parse_idle_power_behavior(std::string_view text) {
  if (text == "display_and_system_required") return IdlePowerBehavior::DisplayAndSystemRequired;
  if (text == "display_required") return IdlePowerBehavior::DisplayRequired;
  return IdlePowerBehavior::Off;
}

namespace {

std::string kind_error(bool setting, PowerRequestKind kind, const std::string& cause) {
  return std::string("Не удалось ") + (setting ? "включить" : "очистить") + " Windows power request " +
         std::string(platform::power_request_kind_name(kind)) + ": " + cause;
}

// Null entries are skipped, and an app with no windows gives false, which makes
// apply_power_request release what is held.
bool any_window_in_view(const shell::AppHandle& app) {
  for (const auto& w : app->windows()) {
    if (!w) continue;
    // A state that cannot be read counts as visible and not minimised.
    if (w->is_visible().value_or(true) && !w->is_minimized().value_or(false)) return true;
  }
  return false;
}

}  // namespace

std::expected<void, std::string> apply_always_on_top(const shell::AppHandle& app, bool enabled) {
  for (const auto& w : app->windows()) {
    if (!w) continue;
    if (!w->set_always_on_top(enabled))
      return std::unexpected("Не удалось применить режим окна поверх остальных: window \"" + w->label() +
                             "\" refused the keep-above state");
  }
  return {};
}

WindowPower::WindowPower(std::unique_ptr<platform::PowerRequests> backend) : backend_(std::move(backend)) {}

// Each flag drops only after its own clear succeeded, so an early return leaves the flags equal to
// what is still held and the next call starts from there. A set flag implies an open request; with
// both flags false the request may be null and is not dereferenced.
std::expected<void, std::string> WindowPower::release_kinds(State& s) {
  if (s.display_set) {
    if (auto r = s.request->clear(PowerRequestKind::Display); !r) return std::unexpected(kind_error(false, PowerRequestKind::Display, r.error()));
    s.display_set = false;
  }
  if (s.system_set) {
    if (auto r = s.request->clear(PowerRequestKind::System); !r) return std::unexpected(kind_error(false, PowerRequestKind::System, r.error()));
    s.system_set = false;
  }
  s.request.reset();  // closing; its own failure does not matter
  return {};
}

std::expected<void, std::string> WindowPower::apply_power_request(const shell::AppHandle& app, State& s) {
  bool in_view = any_window_in_view(app);
  bool want_display = in_view && s.idle != IdlePowerBehavior::Off;
  bool want_system = in_view && s.idle == IdlePowerBehavior::DisplayAndSystemRequired;
  if (!want_display && !want_system) return release_kinds(s);

  if (!s.request) {
    auto created = backend_->create(kPowerRequestReason);
    if (!created) return std::unexpected("Не удалось создать Windows power request: " + created.error());
    s.request = std::move(*created);
  }
  struct Step {
    PowerRequestKind kind;
    bool want;
    bool& is_set;
  } steps[] = {{PowerRequestKind::Display, want_display, s.display_set},
               {PowerRequestKind::System, want_system, s.system_set}};
  // Going from DisplayAndSystemRequired to DisplayRequired with a window in view skips Display
  // (true and true) and clears System (false against true). The flag references write straight
  // into State, and only after success, so a failed kind is tried again by the next apply().
  for (auto& st : steps) {
    if (st.want == st.is_set) continue;  // unchanged: no call at all
    auto r = st.want ? s.request->set(st.kind) : s.request->clear(st.kind);
    if (!r) return std::unexpected(kind_error(st.want, st.kind, r.error()));
    st.is_set = st.want;
  }
  return {};
}

namespace {
// A window call made while applying may deliver a window event on this same thread; that event
// finds the state already being applied and leaves it alone instead of locking it twice.
thread_local bool t_applying = false;

struct ApplyingScope {
  ApplyingScope() { t_applying = true; }
  ~ApplyingScope() { t_applying = false; }
};
}  // namespace

std::expected<void, std::string> WindowPower::set_idle_behavior(const shell::AppHandle& app, std::string_view behavior) {
  ApplyingScope scope;
  auto r = state_.with([&](State& s) {
    // Stored before applying, so after a failed request apply() still works from the new choice.
    s.idle = parse_idle_power_behavior(behavior);
    return apply_power_request(app, s);
  });
  // r itself tells whether the guarded state could be entered, *r what applying gave.
  if (!r) return std::unexpected("Не удалось заблокировать состояние Windows idle-power.");
  return *r;
}

std::expected<void, std::string> WindowPower::set_always_on_top(const shell::AppHandle& app, bool enabled) {
  ApplyingScope scope;
  auto r = state_.with([&](State& s) {
    s.always_on_top = enabled;  // kept even when applying fails
    return apply_always_on_top(app, enabled);
  });
  if (!r) return std::unexpected("Не удалось заблокировать состояние окон Corvane.");
  return *r;
}


void WindowPower::apply(const shell::AppHandle& app) {
  if (t_applying) return;
  ApplyingScope scope;
  (void)state_.with([&](State& s) {
    (void)apply_always_on_top(app, s.always_on_top);
    (void)apply_power_request(app, s);
  });
}

void WindowPower::release() {
  if (t_applying) return;
  ApplyingScope scope;
  (void)state_.with([&](State& s) {
    (void)release_kinds(s);
    // A failed clear leaves the request open: close it anyway, which drops what it holds.
    s.request.reset();
    // A flag left true would match the wanted value in apply_power_request, which would then skip
    // set() on the next request it creates.
    s.display_set = s.system_set = false;
  });
}

WindowPower& window_power() {
  static WindowPower instance(platform::make_power_requests());
  return instance;
}

}  // namespace corvane::app_host
