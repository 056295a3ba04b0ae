#pragma once
// Judging one executable found by a folder scan, and the name rules the game library shares.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace corvane::game_library {

struct GameExeCandidate {
  std::string id;
  std::string exe_name;
  std::string exe_path;
  std::string folder_name;
  std::string display_name_guess;
  bool is_service_candidate = false;
  bool is_bdo_excluded = false;
  std::uint64_t size_bytes = 0;
};

Answer to_answer(const GameExeCandidate& c);

// Words joined by one space, no white space at the ends.
std::string collapse_whitespace(std::string_view s);
// The key under which game names are compared: "My Game (x64).EXE" -> "my game x64 exe".
std::string normalize_game_name(std::string_view s);
bool is_generic_folder_name(std::string_view s);
bool is_bdo_process_name(std::string_view s);
// Splits glued words apart: "EldenRing" -> "Elden Ring", "Witcher3" -> "Witcher 3".
std::string split_name_words(std::string_view s);

// Paths are native byte strings; names that are not valid UTF-8 are treated as unreadable.
std::string guess_display_name(std::string_view exe_path, std::string_view root_path);
// Makes the one file-system call of the rules (the file's size).
std::optional<GameExeCandidate> build_exe_candidate(std::string_view exe_path, std::string_view root_path,
                                                    std::uint64_t number);

}  // namespace corvane::game_library
