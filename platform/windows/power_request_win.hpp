#pragma once
// The system's power-request functions, as one table so that a stand-in can take their place
// where the system has none (Wine answers ERROR_CALL_NOT_IMPLEMENTED).
#include <windows.h>

#include <memory>

#include "platform/power_request.hpp"

namespace corvane::platform::win {

struct PowerApi {
  HANDLE(WINAPI* create)(PREASON_CONTEXT);
  BOOL(WINAPI* set)(HANDLE, POWER_REQUEST_TYPE);
  BOOL(WINAPI* clear)(HANDLE, POWER_REQUEST_TYPE);
  BOOL(WINAPI* close)(HANDLE);
};

PowerApi system_power_api();
std::unique_ptr<PowerRequests> make_power_requests(const PowerApi& api);

}  // namespace corvane::platform::win
