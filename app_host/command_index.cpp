/*
 * Builds the one command table on first use by running the six areas' registrations, then passes
 * incoming calls to that table's dispatch and keeps it until exit.
 */
#include "app_host/commands/commands.hpp"

namespace corvane::app_host {

const CommandIndex& command_index() {
  static const CommandIndex index = [] {
    CommandIndex idx;
    register_host_commands(idx);
    register_game_commands(idx);
    register_audio_commands(idx);
    register_dm_commands(idx);
    register_transfer_commands(idx);
    register_bridge_commands(idx);
    return idx;
  }();
  return index;
}

bool invoke_handler(shell::Invocation& call) { return command_index().dispatch(call); }

}  // namespace corvane::app_host
