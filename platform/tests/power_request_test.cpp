#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/power_request.hpp"
#include "platform/testing/child_process.hpp"

using namespace corvane::platform;
using corvane::platform::testing::ChildProcess;

namespace {

bool have_session_bus() {
  const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return a && *a;
}

// Sets an environment variable for one scope.
class EnvOverride {
 public:
  EnvOverride(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~EnvOverride() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(PowerRequestDbus, DisplayKindIsTheScreensaverInhibit) {
  if (!have_session_bus()) GTEST_SKIP() << "no D-Bus session bus (source scripts/test-env.sh)";
  ChildProcess service({FAKE_SCREENSAVER});
  ASSERT_EQ(service.read_line(), "ready");

  auto backend = make_power_requests();
  auto req = backend->create("Corvane keeps visible windows awake");
  ASSERT_TRUE(req) << req.error();
  ASSERT_TRUE((*req)->set(PowerRequestKind::Display));
  EXPECT_EQ(service.read_line(), "Inhibit Corvane|Corvane keeps visible windows awake -> 1");
  ASSERT_TRUE((*req)->clear(PowerRequestKind::Display));
  EXPECT_EQ(service.read_line(), "UnInhibit 1");
  // Clearing what is not held asks nothing.
  ASSERT_TRUE((*req)->clear(PowerRequestKind::Display));

  // Closing the request drops what it still holds.
  ASSERT_TRUE((*req)->set(PowerRequestKind::Display));
  EXPECT_EQ(service.read_line(), "Inhibit Corvane|Corvane keeps visible windows awake -> 2");
  req->reset();
  EXPECT_EQ(service.read_line(), "UnInhibit 2");
}

TEST(PowerRequestDbus, NoServiceOrNoBusIsAnError) {
  if (have_session_bus()) {
    // A bus without a screensaver service: the request exists, setting it fails with the bus's text.
    auto req = make_power_requests()->create("why");
    ASSERT_TRUE(req) << req.error();
    auto r = (*req)->set(PowerRequestKind::Display);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("org.freedesktop.ScreenSaver"), std::string::npos) << r.error();
  }
  EnvOverride no_bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  EnvOverride no_runtime("XDG_RUNTIME_DIR", "/nonexistent");
  auto req = make_power_requests()->create("why");
  ASSERT_FALSE(req);
  EXPECT_EQ(req.error(), "no D-Bus session bus");
}

TEST(PowerRequestDbus, SystemKindWithoutLoginManagerFails) {
  if (!have_session_bus()) GTEST_SKIP() << "no D-Bus session bus (source scripts/test-env.sh)";
  // The test bus stands in for a system bus that has no login manager on it.
  EnvOverride system_bus("DBUS_SYSTEM_BUS_ADDRESS", std::getenv("DBUS_SESSION_BUS_ADDRESS"));
  auto req = make_power_requests()->create("why");
  ASSERT_TRUE(req) << req.error();
  auto r = (*req)->set(PowerRequestKind::System);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("login1"), std::string::npos) << r.error();
}

}  // namespace
