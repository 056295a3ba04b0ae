#pragma once
// Helpers of the tests that run the real shell in-process with the fixture pages.
#include <QApplication>
#include <QWebEngineView>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "config/app_context.hpp"

namespace corvane::config {
const shell::ResourceTable& fixture_resources();
}

namespace corvane::app_host::testing {

// A loopback port free at this moment, for the resource server.
inline int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// The web view of the window "main", once it exists.
inline QWebEngineView* main_view() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->windowTitle() == "Corvane v1.0.2 - Final")
      if (auto* v = w->findChild<QWebEngineView*>()) return v;
  return nullptr;
}

}  // namespace corvane::app_host::testing
