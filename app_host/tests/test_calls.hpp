/*
 * Builds command invocations whose answer, good or bad, arrives as one Answered value in a future.
 * A test makes the call, hands it to a handler and then waits on the future; call_host does all
 * three with JSON text for arguments.
 */
#pragma once
// Command calls for tests: the answer of a call lands in a future.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "app_host/dispatcher.hpp"

namespace corvane::app_host::testing {

struct Answered {
  bool ok = false;
  std::string text;
};

inline std::pair<shell::Invocation, std::future<Answered>> make_call(std::string cmd, Json args) {
  // Both callbacks share one promise, so a call can be answered once: a second set_value throws
  // std::future_error.
  auto promise = std::make_shared<std::promise<Answered>>();
  auto fut = promise->get_future();
  shell::Invocation call;
  call.command = std::move(cmd);
  call.args = std::move(args);
  call.resolve = [promise](std::string json) { promise->set_value({true, std::move(json)}); };
  call.reject = [promise](std::string err) { promise->set_value({false, std::move(err)}); };
  return {std::move(call), std::move(fut)};
}

inline std::pair<shell::Invocation, std::future<Answered>> make_call(std::string cmd, const char* args = "{}") {
  return make_call(std::move(cmd), Json::parse(args));
}

inline Answered wait(std::future<Answered>& f, std::chrono::seconds limit = std::chrono::seconds(10)) {
  EXPECT_EQ(f.wait_for(limit), std::future_status::ready);
  // get leaves the future without a state, so an answer can be fetched only once.
  return f.get();
}

// One call through the host's full command index, answered within `limit`.
inline Answered call_host(const std::string& cmd, const std::string& args, shell::AppHandle app = nullptr,
                          std::chrono::seconds limit = std::chrono::seconds(10)) {
  auto [call, fut] = make_call(cmd, Json::parse(args));
  call.app = std::move(app);
  EXPECT_TRUE(invoke_handler(call)) << cmd;
  return wait(fut, limit);
}

}  // namespace corvane::app_host::testing
