#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "shell/app.hpp"

namespace corvane::shell {

// One command call of a page that is not addressed to a plugin. `resolve` and `reject` may be
// called from any thread, exactly once between them.
struct Invocation {
  std::string command;
  Json args;
  AppHandle app;
  WindowHandle window;
  std::function<void(std::string json_text)> resolve;
  std::function<void(std::string error)> reject;
  // A byte answer of at least kLargeAnswerBytes as raw bytes, when the shell takes them so (the
  // page still gets the list of numbers). Unset: such answers go to `resolve` as JSON too.
  std::function<void(std::vector<std::uint8_t> bytes)> resolve_bytes;
};

// Answers true when it took the call (and will answer it); false leaves it to the shell, which
// then fails the call with its own "not found" error.
using InvokeHandler = std::function<bool(Invocation&)>;

}  // namespace corvane::shell
