#pragma once
// A real HTTP server on a loopback port for the relay tests and benchmarks.
#include <httplib.h>

#include <atomic>
#include <thread>

namespace corvane::transfer::testing {

class LoopbackServer {
 public:
  LoopbackServer() = default;
  ~LoopbackServer() { stop(); }
  httplib::Server& server() { return svr_; }
  // Starts serving the routes registered so far; answers the port.
  int start() {
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    while (!svr_.is_running()) std::this_thread::yield();
    return port_;
  }
  void stop() {
    stopping = true;
    if (thread_.joinable()) {
      svr_.stop();
      thread_.join();
    }
  }
  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::atomic<bool> stopping{false};

 private:
  httplib::Server svr_;
  std::thread thread_;
  int port_ = 0;
};

// Deterministic content: byte i of a body is (i * 7 + 3) mod 251.
inline void fill_pattern(char* out, std::size_t offset, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(((offset + i) * 7 + 3) % 251);
}

}  // namespace corvane::transfer::testing
