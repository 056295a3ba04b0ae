#include "app_host/commands/commands.hpp"

namespace corvane::app_host {

void register_host_commands(CommandIndex& index) {
  index.add_sync("greet", [](const CallContext&, const args::Args& a) -> Outcome {
    CV_TRY(name, a.required<std::string>("name"));
    return Answer("Hello, " + name + "! This greeting comes from the Corvane native host.");
  });
}

}  // namespace corvane::app_host
