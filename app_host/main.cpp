#include <malloc.h>

#include "app_host/app.hpp"
#include "app_host/restart.hpp"

int main() {
  // Two malloc arenas: glibc's default of one per thread and core left tens of MiB of freed
  // memory spread over arenas that no trim returns. Set before any other thread allocates; the
  // web engine's processes get the same (shell/qt).
  ::mallopt(M_ARENA_MAX, 2);
  corvane::app_host::wait_for_restarted_parent();
  corvane::app_host::run();
  return 0;
}
