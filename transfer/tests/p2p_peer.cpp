// A host process for the peer-to-peer tests and benchmarks: reads one JSON call per line
// ({"cmd": ..., "args": {...}}) and answers each with one line {"ok": bool, "answer": text}.
#include <future>
#include <iostream>
#include <string>

#include "app_host/dispatcher.hpp"

using namespace corvane;

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    Json call;
    try {
      call = Json::parse(line);
    } catch (const std::exception& e) {
      std::cout << Json({{"ok", false}, {"answer", std::string("bad call: ") + e.what()}}).dump() << std::endl;
      continue;
    }
    auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto fut = promise->get_future();
    shell::Invocation inv;
    inv.command = call.value("cmd", "");
    inv.args = call.value("args", Json::object());
    inv.resolve = [promise](std::string json) { promise->set_value({true, std::move(json)}); };
    inv.reject = [promise](std::string err) { promise->set_value({false, std::move(err)}); };
    if (!app_host::invoke_handler(inv)) {
      std::cout << Json({{"ok", false}, {"answer", "unknown command"}}).dump() << std::endl;
      continue;
    }
    auto [ok, text] = fut.get();
    std::cout << Json({{"ok", ok}, {"answer", text}}).dump() << std::endl;
  }
  return 0;
}
