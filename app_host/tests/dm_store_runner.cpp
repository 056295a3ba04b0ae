// Test-only runner of the direct-message store's commands for the browser test layer: one JSON
// call per stdin line {id, cmd, args}; answers {id, ok, value | error} and every store event
// {event, payload} as stdout lines. The store lives under the folder given as the only argument.
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "app_host/dispatcher.hpp"
#include "shell/testing/fake_app.hpp"

using namespace corvane;

namespace {

std::mutex out_mu;

void write_line(const Answer& line) {
  std::lock_guard lock(out_mu);
  std::cout << line.dump() << '\n' << std::flush;
}

class RunnerApp : public shell::testing::FakeApp {
 public:
  void emit(std::string_view event, const Answer& payload) override {
    Answer line = Answer::object();
    line["event"] = std::string(event);
    line["payload"] = payload;
    write_line(line);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: dm_store_runner <folder>\n";
    return 2;
  }
  auto app = std::make_shared<RunnerApp>();
  app->app_paths.app_local_data = argv[1];
  std::string text;
  while (std::getline(std::cin, text)) {
    Json call;
    try {
      call = Json::parse(text);
    } catch (...) {
      continue;
    }
    Answer out = Answer::object();
    out["id"] = call.value("id", Json(nullptr));
    std::string cmd = call.value("cmd", std::string());
    // Only the store's commands: this runner stands for the store, not for the whole host.
    if (cmd.rfind("dm_", 0) != 0) {
      out["ok"] = false;
      out["error"] = "command " + cmd + " not found";
      write_line(out);
      continue;
    }
    auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto answered = promise->get_future();
    shell::Invocation inv;
    inv.command = cmd;
    inv.args = call.value("args", Json::object());
    inv.app = app;
    inv.resolve = [promise](std::string json) { promise->set_value({true, std::move(json)}); };
    inv.reject = [promise](std::string error) { promise->set_value({false, std::move(error)}); };
    if (!app_host::invoke_handler(inv)) {
      out["ok"] = false;
      out["error"] = "command " + cmd + " not found";
      write_line(out);
      continue;
    }
    auto [ok, body] = answered.get();
    out["ok"] = ok;
    if (ok) out["value"] = Answer::parse(body.empty() ? "null" : body);
    else out["error"] = body;
    write_line(out);
  }
  return 0;
}
