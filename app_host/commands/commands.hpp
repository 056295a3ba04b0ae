#pragma once
#include "app_host/dispatcher.hpp"

// Each area adds its command wrappers (argument reading in the fixed order, then the body).
namespace corvane::app_host {
void register_host_commands(CommandIndex& index);
void register_game_commands(CommandIndex& index);
void register_audio_commands(CommandIndex& index);
void register_dm_commands(CommandIndex& index);
void register_transfer_commands(CommandIndex& index);
void register_bridge_commands(CommandIndex& index);
}  // namespace corvane::app_host
