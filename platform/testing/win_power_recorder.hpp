/*
 * Fills a win::PowerApi table with captureless lambdas, which have nowhere to keep state, so the
 * log and the failure switch are globals. Code given kRecorder instead of the system's functions
 * runs unchanged while its calls collect in g_calls.
 */
#pragma once
// For Windows tests: a stand-in for the system's power-request functions that records each call
// ("create v0 simple <reason>", "set display", "clear system", "close").
#include <string>
#include <vector>

#include "platform/windows/power_request_win.hpp"
#include "platform/windows/win_text.hpp"

namespace corvane::platform::testing {

// Shared by the whole test program and not emptied here, so entries from an earlier test stay
// until a test clears them.
inline std::vector<std::string> g_calls;
inline bool g_fail_system_set = false;
// Only compared, never opened: a call that arrives with a different handle shows up in the log
// text.
inline HANDLE const kFakeHandle = reinterpret_cast<HANDLE>(0x4242);

inline std::string kind(POWER_REQUEST_TYPE t) {
  return t == PowerRequestDisplayRequired ? "display" : t == PowerRequestSystemRequired ? "system" : "other";
}

inline const win::PowerApi kRecorder = {
    [](PREASON_CONTEXT c) -> HANDLE {
      g_calls.push_back("create v" + std::to_string(c->Version) +
                        (c->Flags == POWER_REQUEST_CONTEXT_SIMPLE_STRING ? " simple " : " other ") +
                        win::utf8(c->Reason.SimpleReasonString));
      return kFakeHandle;
    },
    [](HANDLE h, POWER_REQUEST_TYPE t) -> BOOL {
      g_calls.push_back("set " + kind(t) + (h == kFakeHandle ? "" : " on another handle"));
      // The attempt is logged before it fails, and the last error is set so that a caller asking
      // GetLastError gets access denied. Display requests still succeed, which leaves a request
      // half set.
      if (g_fail_system_set && t == PowerRequestSystemRequired) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
      }
      return TRUE;
    },
    [](HANDLE h, POWER_REQUEST_TYPE t) -> BOOL {
      g_calls.push_back("clear " + kind(t));
      return TRUE;
    },
    [](HANDLE h) -> BOOL {
      g_calls.push_back(h == kFakeHandle ? "close" : "close another handle");
      return TRUE;
    },
};

}  // namespace corvane::platform::testing
