#pragma once
// What the restart needs of the running system, one file per system (restart_linux.cpp,
// restart_win.cpp).
namespace corvane::app_host::detail {

int own_process_id();
// Removed from this process's environment, so that programs started later do not inherit it.
void forget_environment_variable(const char* name);

}  // namespace corvane::app_host::detail
