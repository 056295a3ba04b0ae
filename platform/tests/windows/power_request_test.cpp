// The system power request: created with its reason, each kind set and cleared on its own, all
// of it released with the request. The calls are recorded by a stand-in for the system's
// functions; the system's own are tried too where it has them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/win_power_recorder.hpp"

using namespace corvane::platform;
using namespace corvane::platform::testing;

namespace {

TEST(WinPowerRequest, KindsHeldAndReleasedThroughTheSystemCalls) {
  g_calls.clear();
  auto req = win::make_power_requests(kRecorder)->create("Corvane keeps visible windows awake");
  ASSERT_TRUE(req) << req.error();
  ASSERT_TRUE((*req)->set(PowerRequestKind::Display));
  ASSERT_TRUE((*req)->set(PowerRequestKind::System));
  ASSERT_TRUE((*req)->clear(PowerRequestKind::System));
  ASSERT_TRUE((*req)->clear(PowerRequestKind::System));  // not held: no call
  req->reset();                                          // still holds the display kind
  EXPECT_EQ(g_calls, (std::vector<std::string>{"create v0 simple Corvane keeps visible windows awake", "set display",
                                               "set system", "clear system", "clear display", "close"}));

  g_calls.clear();
  g_fail_system_set = true;
  auto denied = win::make_power_requests(kRecorder)->create("why");
  ASSERT_TRUE(denied);
  auto r = (*denied)->set(PowerRequestKind::System);
  g_fail_system_set = false;
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().ends_with("(0x00000005)")) << r.error();
  denied->reset();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"create v0 simple why", "set system", "close"}))
      << "a kind that could not be set is not cleared";
}

TEST(WinPowerRequest, SystemRequestOrTheSystemsRefusal) {
  auto req = make_power_requests()->create("Corvane keeps visible windows awake");
  if (!req) {
    // Wine has no power requests; its refusal is what the host's error text is made of.
    EXPECT_TRUE(req.error().ends_with("(0x00000078)")) << req.error();
    GTEST_SKIP() << "this system has no power requests: " << req.error();
  }
  EXPECT_TRUE((*req)->set(PowerRequestKind::Display));
  EXPECT_TRUE((*req)->set(PowerRequestKind::System));
  EXPECT_TRUE((*req)->clear(PowerRequestKind::Display));
  EXPECT_TRUE((*req)->clear(PowerRequestKind::System));
}

}  // namespace
