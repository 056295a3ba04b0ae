/*
 * Turns the path of an executable found under a scanned root folder into a candidate with a
 * readable title and flags. build_exe_candidate drives the work: it splits the path, reads the
 * file size and asks guess_display_name for a title. That function gathers the folders between the
 * root and the file, lets choose_name_source pick one label, splits its glued words and drops
 * build words. The word tables are in lower case, so text is lowered before it is looked up in
 * them.
 */
#include "game_library/candidates.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <vector>

#include "game_library/text.hpp"

namespace corvane::game_library {
namespace {

using namespace std::string_view_literals;

// Folders that hold many games, so a scan root with such a name says nothing about one title.
// Entries are compared after normalize_game_name, which is why "Steam_Library" matches "steam
// library".
constexpr std::array LIBRARY_FOLDER_NAMES = {
    "game"sv,       "games"sv,      "common"sv,      "ea games"sv,     "игры"sv,
    "steamapps"sv,  "gog games"sv,  "xboxgames"sv,   "epic games"sv,   "xbox games"sv,
    "steam games"sv, "steamlibrary"sv, "steam library"sv, "ubisoft games"sv,
};

constexpr std::array GENERIC_FOLDER_NAMES = {
    "bin"sv,     "x64"sv,      "x86"sv,      "data"sv,    "game"sv,     "bin32"sv,
    "bin64"sv,   "games"sv,    "win32"sv,    "win64"sv,   "binary"sv,   "client"sv,
    "common"sv,  "engine"sv,   "redist"sv,   "content"sv, "plugins"sv,  "runtime"sv,
    "windows"sv, "binaries"sv, "launcher"sv, "shipping"sv, "steamapps"sv, "redistributables"sv,
};

// Removed as single words from a label already chosen, whereas the generic list rejects a whole
// folder name.
constexpr std::array BUILD_FOLDER_WORDS = {
    "bin"sv, "bin32"sv, "bin64"sv, "binaries"sv, "client"sv, "dx11"sv,
    "dx12"sv, "shipping"sv, "win32"sv, "win64"sv, "x64"sv, "x86"sv,
};

// Searched for anywhere inside the lowered file name, not as whole words: "gamelauncher.exe" is
// caught by "launcher".
constexpr std::array SERVICE_EXE_MARKERS = {
    "launcher"sv, "updater"sv, "patcher"sv, "config"sv,   "crash"sv,         "report"sv,
    "unins"sv,    "uninstall"sv, "setup"sv, "redist"sv,   "vcredist"sv,      "eac"sv,
    "easyanticheat"sv, "battleye"sv, "helper"sv, "service"sv, "cef"sv,
};

// The lookup is exact, so each name is listed both with and without its extension.
constexpr std::array BDO_PROCESS_NAMES = {
    "blackdesert64"sv, "blackdesert64.exe"sv, "blackdesertlauncher"sv, "blackdesertlauncher.exe"sv,
};

template <std::size_t N>
bool in_list(const std::array<std::string_view, N>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// The normal components of a path, with "" and "." dropped, as path component iteration does.
struct PathParts {
  bool absolute = false;
  // Views into the string given to split_path, which must outlive them.
  std::vector<std::string_view> parts;
};

// A doubled or trailing slash only yields an empty part, which is dropped: "/a//b/" gives absolute
// and {a, b}. A ".." is kept unresolved, and the two name functions below refuse it.
PathParts split_path(std::string_view p) {
  PathParts out;
  out.absolute = !p.empty() && p.front() == '/';
  std::size_t i = 0;
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    auto part = p.substr(i, j - i);
    if (!part.empty() && part != ".") out.parts.push_back(part);
    i = j + 1;
  }
  return out;
}

std::optional<std::string_view> last_name(const PathParts& pp) {
  if (pp.parts.empty() || pp.parts.back() == "..") return std::nullopt;
  return pp.parts.back();
}

std::optional<std::string_view> parent_name(const PathParts& pp) {
  if (pp.parts.size() < 2 || pp.parts[pp.parts.size() - 2] == "..") return std::nullopt;
  return pp.parts[pp.parts.size() - 2];
}

std::optional<std::string> valid(std::optional<std::string_view> s) {
  if (!s || !text::is_valid_utf8(*s)) return std::nullopt;
  return std::string(*s);
}

// Cuts at the last dot: "my.game.exe" gives "my.game". A name whose only dot comes first, such as
// ".exe", stays whole, so the stem does not become empty.
std::string_view file_stem(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// Looks for g, the first folder below the root that is not generic. Under a library root g wins,
// or the stem if there is none: root "games" with {Foo, bin} gives "Foo". Under another root
// without g, the root names the game: "Foo" with {bin, x64} gives "Foo".
std::string choose_name_source(const std::string& root_label, const std::vector<std::string>& folders,
                               const std::string& stem) {
  const std::string* g = nullptr;
  std::size_t g_index = 0;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (!is_generic_folder_name(folders[i])) {
      g = &folders[i];
      g_index = i;
      break;
    }
  }
  if (in_list(LIBRARY_FOLDER_NAMES, normalize_game_name(root_label))) return g ? *g : stem;
  if (!g) return root_label;
  bool library_layout = std::any_of(folders.begin(), folders.end(), [](const std::string& f) {
    auto n = normalize_game_name(f);
    return n == "common" || n == "steamapps";
  });
  // The root may itself be the game's folder here, so a one- or two-character g directly below it
  // is doubted: root "Foo" with {ru, bin} gives "Foo". A generic folder before g, a library
  // layout, or g being the only folder lifts that doubt.
  if (g_index != 0 || library_layout || text::char_count(normalize_game_name(*g)) >= 3 || folders.size() == 1) {
    return *g;
  }
  return root_label;
}

}  // namespace

Answer to_answer(const GameExeCandidate& c) {
  Answer a = Answer::object();
  a["id"] = c.id;
  a["exeName"] = c.exe_name;
  a["exePath"] = c.exe_path;
  a["folderName"] = c.folder_name;
  a["displayNameGuess"] = c.display_name_guess;
  a["isServiceCandidate"] = c.is_service_candidate;
  a["isBdoExcluded"] = c.is_bdo_excluded;
  a["sizeBytes"] = c.size_bytes;
  return a;
}

std::string collapse_whitespace(std::string_view s) {
  std::u32string in = text::to_u32(s);
  std::u32string out;
  bool pending_space = false;
  for (char32_t c : in) {
    if (common::is_unicode_space(c)) {
      // A run of white space leaves one mark, written only when another character follows. That
      // drops trailing space, and the empty check drops leading space.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(U' ');
    pending_space = false;
    out.push_back(c);
  }
  return text::to_utf8(out);
}

// Everything but letters and digits becomes a space, so "Foo_Bar: II" and "foo bar ii" share one
// key. The suffix is stripped before lowering, so only a lower-case ".exe" goes. Text made of
// punctuation alone gives an empty key.
std::string normalize_game_name(std::string_view s) {
  std::string_view t = common::trim_ws(s);
  while (t.ends_with(".exe")) t.remove_suffix(4);
  std::u32string lower = text::to_u32(text::to_lower(t));
  for (char32_t& c : lower) {
    if (!text::is_alphanumeric(c)) c = U' ';
  }
  return collapse_whitespace(text::to_utf8(lower));
}

bool is_generic_folder_name(std::string_view s) { return in_list(GENERIC_FOLDER_NAMES, normalize_game_name(s)); }

bool is_bdo_process_name(std::string_view s) {
  return in_list(BDO_PROCESS_NAMES, text::ascii_lower(common::trim_ws(s)));
}

// Each character looks at its neighbours in the input to decide whether a space goes before it.
// The result may hold runs of spaces, so guess_display_name collapses them afterwards.
std::string split_name_words(std::string_view s) {
  const std::u32string in = text::to_u32(s);
  std::u32string out;
  out.reserve(in.size() * 2);
  auto ascii_digit = [](char32_t c) { return c >= U'0' && c <= U'9'; };
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char32_t c = in[i];
    const bool has_prev = i > 0;
    const bool has_next = i + 1 < in.size();
    const char32_t prev = has_prev ? in[i - 1] : 0;
    const char32_t next = has_next ? in[i + 1] : 0;
    if (c == U'\'') {
      bool inside_word = has_prev && has_next && text::is_alphanumeric(prev) && text::is_alphanumeric(next);
      out.push_back(inside_word ? U'\'' : U' ');
      continue;
    }
    if (!text::is_alphanumeric(c)) {
      out.push_back(U' ');
      continue;
    }
    if (has_prev) {
      const bool upper = text::is_uppercase(c);
      // The last case ends a run of capitals: in "ABCFoo" only the F has a lower-case letter after
      // it, which gives "ABC Foo".
      const bool split = (text::is_alphabetic(c) && ascii_digit(prev)) ||
                         (ascii_digit(c) && text::is_alphabetic(prev)) ||
                         (upper && text::is_lowercase(prev)) ||
                         (upper && has_next && text::is_lowercase(next));
      if (split) out.push_back(U' ');
    }
    out.push_back(c);
  }
  return text::to_utf8(out);
}

// Each label falls back to the next: root name, then parent folder, then file stem, then "Game".
std::string guess_display_name(std::string_view exe_path, std::string_view root_path) {
  const PathParts p = split_path(exe_path);
  const PathParts r = split_path(root_path);

  std::string stem = "Game";
  if (auto raw = last_name(p); raw && text::is_valid_utf8(*raw)) stem = std::string(file_stem(*raw));
  const std::string parent_label = valid(parent_name(p)).value_or(stem);
  const std::string root_label = valid(last_name(r)).value_or(parent_label);

  std::vector<std::string> folders;
  // Whole components are compared, so root "/games/Foo" does not claim "/games/FooBar/a.exe". The
  // size test keeps std::equal inside p and leaves the file name out of the comparison. For a file
  // outside the root the folder list stays empty.
  if (!p.parts.empty() && p.absolute == r.absolute && p.parts.size() - 1 >= r.parts.size() &&
      std::equal(r.parts.begin(), r.parts.end(), p.parts.begin())) {
    for (std::size_t i = r.parts.size(); i + 1 < p.parts.size(); ++i) {
      if (text::is_valid_utf8(p.parts[i])) folders.emplace_back(p.parts[i]);
    }
  }

  const std::string source = choose_name_source(root_label, folders, stem);
  const std::string collapsed = collapse_whitespace(split_name_words(source));

  std::string joined;
  std::size_t i = 0;
  while (i < collapsed.size()) {
    std::size_t j = collapsed.find(' ', i);
    if (j == std::string::npos) j = collapsed.size();
    std::string_view word(collapsed.data() + i, j - i);
    if (!in_list(BUILD_FOLDER_WORDS, text::ascii_lower(word))) {
      if (!joined.empty()) joined += ' ';
      joined += word;
    }
    i = j + 1;
  }
  // A label made only of build words would end up empty, so it is kept: "Client" stays "Client".
  return common::trim_ws(joined).empty() ? collapsed : joined;
}

std::optional<GameExeCandidate> build_exe_candidate(std::string_view exe_path, std::string_view root_path,
                                                    std::uint64_t number) {
  const PathParts p = split_path(exe_path);
  auto exe_name = valid(last_name(p));
  if (!exe_name) return std::nullopt;

  GameExeCandidate c;
  c.exe_name = *exe_name;
  c.folder_name = valid(parent_name(p)).value_or("");
  std::error_code ec;
  // With ec, a file that cannot be measured gets size 0 and still becomes a candidate.
  auto size = std::filesystem::file_size(std::filesystem::path(exe_path), ec);
  c.size_bytes = ec ? 0 : static_cast<std::uint64_t>(size);
  c.id = "candidate-" + std::to_string(number);
  // Only the stored copy is made valid UTF-8; the size call needs the native bytes, as a replaced
  // byte would name another file.
  c.exe_path = text::lossy_utf8(exe_path);
  c.display_name_guess = guess_display_name(exe_path, root_path);
  const std::string key = text::ascii_lower(common::trim_ws(c.exe_name));
  c.is_service_candidate = std::any_of(SERVICE_EXE_MARKERS.begin(), SERVICE_EXE_MARKERS.end(),
                                       [&](std::string_view m) { return key.find(m) != std::string::npos; });
  c.is_bdo_excluded = is_bdo_process_name(c.exe_name);
  return c;
}

}  // namespace corvane::game_library
