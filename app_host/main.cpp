#include "app_host/app.hpp"

int main() {
  corvane::app_host::run();
  return 0;
}
