/*
 * Checks the rules that turn the path of a file into a game candidate: name normalising, word
 * splitting, the filters for generic folders and Black Desert names, the display name guess, and
 * at last build_exe_candidate, which yields all of it in one result. The first tests feed strings
 * through tables, some of them taken from name_cases.hpp. The last one makes a real folder in the
 * temp directory, because the size comes from the disk, and adds invented paths under /g where
 * only the name matters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "game_library/candidates.hpp"
#include "game_library/tests/name_cases.hpp"
#include "game_library/text.hpp"

using namespace corvane::game_library;

TEST(NameRules, NormalizeCollapseAndSplit) {
  for (const auto& c : normalize_cases) EXPECT_EQ(normalize_game_name(c.in), c.out) << c.in;

  // U+00A0 and U+3000 lie outside ASCII, so collapsing has to know Unicode white space: it
  // vanishes at both ends, and a mixed run inside becomes one space.
  EXPECT_EQ(collapse_whitespace("\u00a0 a \t\n b\u3000"), "a b");
  EXPECT_EQ(collapse_whitespace(" \t "), "");

  // The split result is collapsed before the comparison, so the table fixes where words break, not
  // how many spaces the splitter leaves between them.
  for (const auto& s : split_cases) EXPECT_EQ(collapse_whitespace(split_name_words(s.in)), s.out) << s.in;
}

TEST(NameRules, IllFormedUtf8) {
  for (const auto& c : utf8_cases) EXPECT_EQ(text::lossy_utf8(c.in), c.out) << c.in;
}

TEST(NameRules, GenericAndBdoNames) {
  EXPECT_TRUE(is_generic_folder_name("Binaries"));
  EXPECT_TRUE(is_generic_folder_name(" REDIST "));
  EXPECT_FALSE(is_generic_folder_name("Witcher"));
  for (const char* n : {"BlackDesert64.exe", "BLACKDESERT64", " blackdesertlauncher.exe ", "BlackDesertLauncher"}) {
    EXPECT_TRUE(is_bdo_process_name(n)) << n;
  }
  // Neither a prefix nor a longer name is enough for a match, and the number counts: 64 is
  // accepted above, 32 is not.
  for (const char* n : {"blackdesert64.exe.bak", "blackdesert", "BlackDesert32.exe"}) EXPECT_FALSE(is_bdo_process_name(n)) << n;
}

TEST(NameRules, DisplayNameGuesses) {
  // Folders between root and executable are preferred to the file name, which serves when none of
  // them is usable: bin/Portal.exe below a library root gives "Portal". Build words drop out of
  // "Game Shipping", while "win64" is split into "win 64" and stays.
  struct Case {
    const char* root;
    const char* exe;
    const char* guess;
  } cases[] = {
      {"/d/SteamLibrary/steamapps/common", "/d/SteamLibrary/steamapps/common/The Witcher 3/bin/x64/witcher3.exe",
       "The Witcher 3"},
      {"/d/Games", "/d/Games/EldenRing/Game/eldenring.exe", "Elden Ring"},
      {"/d/Games/", "/d/Games/tool.exe", "tool"},
      {"/e/Cyberpunk 2077", "/e/Cyberpunk 2077/bin/x64/Cyberpunk2077.exe", "Cyberpunk 2077"},
      {"/", "/EA/FIFA 23/FIFA23.exe", "FIFA 23"},  // a root without a name
      {"/d/Games", "/d/Games/___.exe", ""},
      {"/d/Games", "/d/Games/Game Shipping/x.exe", "Game"},
      {"/d/Binaries", "/d/Binaries/x.exe", "Binaries"},  // only build words: kept
      {"/d/Games", "/d/Games/MyGame win64/x.exe", "My Game win 64"},
      {"/d/Epic-Games", "/d/Epic-Games/Hades/x64/Hades.exe", "Hades"},
      {"/d/STEAM LIBRARY", "/d/STEAM LIBRARY/bin/Portal.exe", "Portal"},  // library root, only generic folders
      {"/d/Игры", "/d/Игры/Ведьмак/game.exe", "Ведьмак"},
      {"/d/Stuff", "/d/Stuff/EA/Sims/sims.exe", "Stuff"},  // short first folder of several
      {"/d/Stuff", "/d/Stuff/Sims/sims.exe", "Sims"},     // the only folder
      {"/d/Stuff", "/other/place/x.exe", "Stuff"},        // not below the root: no folders
  };
  // The table lists the root first, but the function takes the executable first.
  for (const auto& c : cases) EXPECT_EQ(guess_display_name(c.exe, c.root), c.guess) << c.exe;
}

TEST(NameRules, BuildCandidate) {
  auto dir = std::filesystem::temp_directory_path() / ("cv_cand_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "Peace Game");
  {
    // The temporary stream is closed at the end of this statement, so the five bytes are on disk
    // before the size is read.
    std::ofstream(dir / "Peace Game" / " Launcher.EXE ") << "12345";
  }

  auto c = build_exe_candidate((dir / "Peace Game" / " Launcher.EXE ").string(), dir.string(), 7);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->id, "candidate-7");
  EXPECT_EQ(c->exe_name, " Launcher.EXE ");  // kept as found
  EXPECT_EQ(c->folder_name, "Peace Game");
  EXPECT_EQ(c->size_bytes, 5u);
  EXPECT_TRUE(c->is_service_candidate);
  EXPECT_FALSE(c->is_bdo_excluded);

  auto missing = build_exe_candidate((dir / "gone" / "BlackDesert64.exe").string(), dir.string(), 1);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->size_bytes, 0u);  // cannot be read: still a candidate
  EXPECT_TRUE(missing->is_bdo_excluded);

  struct Marker {
    const char* name;
    bool service;
  } markers[] = {{"UnityCrashHandler64.exe", true}, {"unins000.exe", true}, {"vc_redist.x64.exe", true},
                 {"Peace.exe", true},               {"EasyAntiCheat_Setup.exe", true}, {"witcher3.exe", false},
                 {"Hades.exe", false}};
  for (const auto& m : markers) {
    // Nothing needs to exist under /g, since the service mark follows from the name alone.
    auto r = build_exe_candidate("/g/" + std::string(m.name), "/g", 1);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->is_service_candidate, m.service) << m.name;
  }

  // A name that is not valid UTF-8 gives no candidate; an unreadable folder name gives "".
  EXPECT_FALSE(build_exe_candidate("/g/\xff\xfe.exe", "/g", 1));
  auto odd_folder = build_exe_candidate("/g/\xff/ok.exe", "/g", 1);
  ASSERT_TRUE(odd_folder);
  EXPECT_EQ(odd_folder->folder_name, "");
  EXPECT_EQ(odd_folder->exe_path, "/g/\xEF\xBF\xBD/ok.exe");
  EXPECT_EQ(odd_folder->display_name_guess, "g");  // the unreadable folder is left out

  // Keys are gathered in iteration order, so a reordered answer fails too.
  auto a = to_answer(*c);
  std::vector<std::string> keys;
  for (auto it = a.begin(); it != a.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "exeName", "exePath", "folderName", "displayNameGuess",
                                            "isServiceCandidate", "isBdoExcluded", "sizeBytes"}));
  std::filesystem::remove_all(dir);
}
