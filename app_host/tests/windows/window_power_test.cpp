// The host's keep-awake record over the Windows backend: which system calls each change of the
// windows or of the choice makes (recorded by a stand-in for the power-request functions), and
// the command's text when the system has no power requests (Wine).
#include <gtest/gtest.h>

#include "app_host/window_power.hpp"
#include "platform/testing/win_power_recorder.hpp"
#include "shell/testing/fake_app.hpp"

using namespace corvane;
using corvane::platform::testing::g_calls;
using corvane::platform::testing::kRecorder;

namespace {

// Follows one request through the Windows backend, with the recorder's function table in place of
// the system's. The steps depend on their order, since each starts from the request and choice
// left by the one before.
TEST(WinWindowPower, RequestFollowsTheChoiceAndTheWindows) {
  auto app = std::make_shared<shell::testing::FakeApp>();
  auto main = app->add_window("main");
  app_host::WindowPower power(platform::win::make_power_requests(kRecorder));
  using Calls = std::vector<std::string>;
  struct Step {
    const char* what;
    std::function<std::expected<void, std::string>()> act;
    Calls calls;
  } steps[] = {
      {"both kinds", [&] { return power.set_idle_behavior(app, "display_and_system_required"); },
       {"create v0 simple Corvane keeps visible windows awake", "set display", "set system"}},
      {"display only, same request", [&] { return power.set_idle_behavior(app, "display_required"); }, {"clear system"}},
      {"unchanged: no call", [&] { return power.set_idle_behavior(app, "display_required"); }, {}},
      {"another letter case is off", [&] { return power.set_idle_behavior(app, "Display_Required"); },
       {"clear display", "close"}},
      {"minimised window: nothing held",
       [&] {
         // The choice was switched off a step earlier, so display_required is new here, but with
         // the only window minimised no request is created.
         main->minimized = true;
         return power.set_idle_behavior(app, "display_required");
       },
       {}},
      {"restored at the next event",
       [&] {
         main->minimized = false;
         power.apply(app);
         // apply gives no result to check, so the step reports success and is judged by its calls
         // alone.
         return std::expected<void, std::string>{};
       },
       {"create v0 simple Corvane keeps visible windows awake", "set display"}},
      {"main window's close request",
       [&] {
         power.release();
         return std::expected<void, std::string>{};
       },
       {"clear display", "close"}},
  };
  for (auto& s : steps) {
    // The recorder writes to a global list, which must be emptied so that a step sees only its own
    // calls.
    g_calls.clear();
    auto r = s.act();
    // The message is built only when the check fails, so error() is not touched on a successful
    // result.
    EXPECT_TRUE(r) << s.what << ": " << r.error();
    EXPECT_EQ(g_calls, s.calls) << s.what;
  }
}

TEST(WinWindowPower, SystemWithoutPowerRequestsAnswersTheCommandsText) {
  auto app = std::make_shared<shell::testing::FakeApp>();
  // Without a window in view no request would be attempted, and the error text would never appear.
  app->add_window("main");
  app_host::WindowPower power(platform::make_power_requests());
  auto r = power.set_idle_behavior(app, "display_required");
  // Success means that the system did create a request, which leaves no error text to compare.
  if (r) GTEST_SKIP() << "this system has power requests";
  EXPECT_EQ(r.error(), "Не удалось создать Windows power request: " + platform::win::error_text(ERROR_CALL_NOT_IMPLEMENTED));
  // Release is also called when creation failed and there is no request to close.
  power.release();
}

}  // namespace
