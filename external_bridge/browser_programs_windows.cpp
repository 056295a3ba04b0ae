/*
 * Supplies the Windows side of a browser launch: where a browser may be installed, which of those
 * places exists, and how the default browser is opened. The environment comes through the reader
 * passed in, and only the existence check touches the disk. No process is started here; the launch
 * is returned as data for the caller to run.
 */
#include "external_bridge/browser_programs.hpp"

namespace corvane::external_bridge {

namespace {

struct Candidate {
  const char* variable;
  const char* relative;
};

// Row order is lookup order, so Edge is tried under ProgramFiles(x86) first. The static tables
// keep the returned pointer valid.
const std::vector<Candidate>* candidates_of(std::string_view id) {
  static const std::vector<Candidate> edge = {{"ProgramFiles(x86)", R"(Microsoft\Edge\Application\msedge.exe)"},
                                              {"ProgramFiles", R"(Microsoft\Edge\Application\msedge.exe)"}};
  static const std::vector<Candidate> chrome = {{"ProgramFiles", R"(Google\Chrome\Application\chrome.exe)"},
                                                {"ProgramFiles(x86)", R"(Google\Chrome\Application\chrome.exe)"}};
  static const std::vector<Candidate> yandex = {{"LOCALAPPDATA", R"(Yandex\YandexBrowser\Application\browser.exe)"},
                                                {"ProgramFiles", R"(Yandex\YandexBrowser\Application\browser.exe)"},
                                                {"ProgramFiles(x86)", R"(Yandex\YandexBrowser\Application\browser.exe)"}};
  static const std::vector<Candidate> opera = {{"LOCALAPPDATA", R"(Programs\Opera\opera.exe)"},
                                               {"ProgramFiles", R"(Opera\launcher.exe)"},
                                               {"ProgramFiles(x86)", R"(Opera\launcher.exe)"}};
  if (id == "edge") return &edge;
  if (id == "chrome") return &chrome;
  if (id == "yandex") return &yandex;
  if (id == "opera") return &opera;
  return nullptr;
}

}  // namespace

std::vector<std::filesystem::path> windows_browser_candidates(std::string_view browser_id, const EnvReader& env) {
  std::vector<std::filesystem::path> out;
  const auto* row = candidates_of(browser_id);
  if (!row) return out;
  for (const auto& c : *row)
    if (auto base = env(c.variable)) out.push_back(std::filesystem::path(*base) / c.relative);
  return out;
}

std::optional<std::filesystem::path> first_existing(const std::vector<std::filesystem::path>& candidates) {
  for (const auto& p : candidates) {
    std::error_code ec;
    // The error_code form counts a path that cannot be checked as absent and moves on.
    if (std::filesystem::exists(p, ec)) return p;
  }
  return std::nullopt;
}

ProgramLaunch windows_system_browser_launch(const std::string& address) {
  ProgramLaunch l;
  l.program = "powershell";
  // The command text is constant; PowerShell reads the address as a variable's value, so a '&' or
  // ';' in it is not parsed as code.
  l.args = {"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-Command", "Start-Process -FilePath $env:CORVANE_OPEN_URL"};
  l.options.extra_env = {{"CORVANE_OPEN_URL", address}};
  l.options.no_console_window = true;
  return l;
}

}  // namespace corvane::external_bridge
