#pragma once
// Recording stand-in for the power-request service: every call lands in `calls` as
// "create <reason>", "set Display", "clear System", "close"; failures can be scripted.
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/power_request.hpp"

namespace corvane::platform::testing {

class FakePowerRequests : public PowerRequests {
 public:
  struct Log {
    std::mutex mu;
    std::vector<std::string> calls;
    std::set<PowerRequestKind> held;
    int open_requests = 0;
    std::optional<std::string> fail_create;
    std::optional<std::string> fail_set;    // answered by every set while given
    std::optional<std::string> fail_clear;  // answered by every clear while given
    void add(std::string c) {
      std::lock_guard l(mu);
      calls.push_back(std::move(c));
    }
  };

  class Request : public PowerRequest {
   public:
    explicit Request(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    ~Request() override {
      std::lock_guard l(log_->mu);
      log_->calls.push_back("close");
      log_->held.clear();
      --log_->open_requests;
    }
    std::expected<void, std::string> set(PowerRequestKind kind) override {
      std::lock_guard l(log_->mu);
      log_->calls.push_back("set " + std::string(power_request_kind_name(kind)));
      if (log_->fail_set) return std::unexpected(*log_->fail_set);
      log_->held.insert(kind);
      return {};
    }
    std::expected<void, std::string> clear(PowerRequestKind kind) override {
      std::lock_guard l(log_->mu);
      log_->calls.push_back("clear " + std::string(power_request_kind_name(kind)));
      if (log_->fail_clear) return std::unexpected(*log_->fail_clear);
      log_->held.erase(kind);
      return {};
    }

   private:
    std::shared_ptr<Log> log_;
  };

  std::expected<std::unique_ptr<PowerRequest>, std::string> create(std::string_view reason) override {
    std::lock_guard l(log->mu);
    log->calls.push_back("create " + std::string(reason));
    if (log->fail_create) return std::unexpected(*log->fail_create);
    ++log->open_requests;
    return std::make_unique<Request>(log);
  }

  // Calls since the last take, in order.
  std::vector<std::string> take() {
    std::lock_guard l(log->mu);
    return std::exchange(log->calls, {});
  }

  std::shared_ptr<Log> log = std::make_shared<Log>();
};

}  // namespace corvane::platform::testing
