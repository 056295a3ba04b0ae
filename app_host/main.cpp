/*
 * Lets the instance that launched this one end first, then runs the application.
 */
#include "app_host/app.hpp"
#include "app_host/restart.hpp"

int main() {
  corvane::app_host::wait_for_restarted_parent();
  corvane::app_host::run();
  return 0;
}
