#pragma once
// Game names and what the name rules make of them, for the Linux build (ICU) and the Windows one
// (the system's own character tables). `wine` names why Wine's tables give another answer
// than Windows' where they do; the Windows test reports those cases as skipped there.
#include <string>

namespace corvane::game_library {

struct NameCase {
  const char* in;
  const char* out;
  const char* wine = nullptr;
};

inline const NameCase normalize_cases[] = {
    {"Witcher3.exe", "witcher3"},
    {"My Game (x64).EXE", "my game x64 exe"},
    {"Foo_Bar-2", "foo bar 2"},
    {"Game.exe.exe", "game"},
    {"  ИГРЫ  ", "игры"},
    {"Ὀδυσσεύς", "ὀδυσσεύς"},  // full lower-casing with the final sigma
    {"___", ""},
    {"Ⅻ²", "ⅻ²"},  // letter and other numbers stay
    {"ΟΔΥΣΣΕΥΣ 2", "οδυσσευς 2"},  // the final form only at a word's end
    {"ΣΑΣ.exe", "σας"},
    {"İstanbul", "i stanbul"},  // the dot stays as a mark, which is no letter
    {"Straße", "straße"},
    {"ǅungla", "ǆungla", "Wine's case table leaves the title-case digraphs (U+01C5) as they are"},
};

inline const NameCase split_cases[] = {
    {"EldenRing", "Elden Ring"}, {"Witcher3", "Witcher 3"},        {"DOOMEternal", "DOOM Eternal"},
    {"3DMark", "3 D Mark"},      {"Tom_Clancy's", "Tom Clancy's"}, {"'Quoted'", "Quoted"},
    {"x64", "x 64"},
};

// Bytes that are not UTF-8: one U+FFFD for each maximal ill-formed part.
struct Utf8Case {
  std::string in, out;
};
inline const Utf8Case utf8_cases[] = {
    {"ok", "ok"},
    {"a\xC3", "a\uFFFD"},                   // cut short at the end
    {"\xE2\x82x", "\uFFFDx"},               // one mark for the whole broken sequence
    {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate: each byte on its own
    {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"\xC0\xAF", "\uFFFD\uFFFD"},
};

}  // namespace corvane::game_library
