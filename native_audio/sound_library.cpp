/*
 * Picks the folder that holds downloaded sounds and fills it over HTTP. The folder is worked out
 * again on each request by probing candidates in order, so its answer follows the current
 * environment and disk permissions, and nothing is cached between calls. The download step does
 * not look the folder up itself: the caller passes it in, and the URL and file name are both
 * checked before the disk or the network is touched. Failures come back as text for the user with
 * the underlying cause appended.
 */
#include "native_audio/sound_library.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <system_error>

#include "common/writable_dir.hpp"
#include "native_audio/file_name.hpp"
#include "common/http_client.hpp"
#include "common/text.hpp"

namespace corvane::native_audio {
namespace fs = std::filesystem;

namespace {
// Each candidate and the fallback end in this name, so changing it makes sounds already downloaded
// invisible and they are fetched again.
constexpr const char* kFolderName = "CorvaneSounds";

// An environment folder counts when it is set, valid text and not blank; it is used untrimmed.
std::optional<fs::path> env_dir(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !common::is_valid_utf8(v) || common::is_blank(v)) return std::nullopt;
  return fs::path(v);
}
}  // namespace

Answer to_json(const SoundLibraryRuntimeInfo& info) {
  Answer a = Answer::object();
  a["resolvedPath"] = info.resolved_path;
  // An unknown folder is written as null instead of being left out, so a reader finds the same
  // three keys in each answer.
  a["appLocalDataDir"] = info.app_local_data_dir ? Answer(*info.app_local_data_dir) : Answer(nullptr);
  a["executableDir"] = info.executable_dir ? Answer(*info.executable_dir) : Answer(nullptr);
  return a;
}

std::optional<fs::path> current_executable_dir() {
  std::error_code ec;
  // On Linux this link points at the running binary, whatever the working folder or the command
  // line was. A failed read sets the error code instead of throwing.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

fs::path sound_library_dir(const SoundLibraryRoots& roots) {
  // Order is priority. A root that is not known adds no entry, so with only HOME set the list is
  // just HOME/.corvane/CorvaneSounds.
  std::vector<fs::path> candidates;
  if (roots.app_local_data) candidates.push_back(*roots.app_local_data / kFolderName);
  if (roots.executable_dir) candidates.push_back(*roots.executable_dir / kFolderName);
  if (auto d = env_dir("LOCALAPPDATA")) candidates.push_back(*d / "Corvane" / kFolderName);
  if (auto d = env_dir("APPDATA")) candidates.push_back(*d / "Corvane" / kFolderName);
  if (auto d = env_dir("HOME")) candidates.push_back(*d / ".corvane" / kFolderName);
  for (const auto& c : candidates)
    if (common::ensure_writable_dir(c)) return c;
  // The probe's result is dropped here because there is nowhere further to go; the path is
  // returned even when it cannot be written.
  fs::path fallback(kFolderName);
  (void)common::ensure_writable_dir(fallback);
  return fallback;
}

std::expected<std::string, std::string> get_or_create_sound_library_dir(const SoundLibraryRoots& roots) {
  fs::path dir = sound_library_dir(roots);
  std::error_code ec;
  // An existing folder is not an error for this call, so it mainly matters for the unprobed
  // fallback, where it turns a useless path into an error text.
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected("Не удалось создать папку звуков: " + ec.message());
  return path_text(dir);
}

SoundLibraryRuntimeInfo get_sound_library_runtime_info(const SoundLibraryRoots& roots) {
  SoundLibraryRuntimeInfo info;
  // Asking for the information runs the same write probes as choosing the folder does.
  info.resolved_path = path_text(sound_library_dir(roots));
  if (roots.app_local_data) info.app_local_data_dir = path_text(*roots.app_local_data);
  if (roots.executable_dir) info.executable_dir = path_text(*roots.executable_dir);
  return info;
}

namespace {
// Without a flag for a default scheme, libcurl refuses "host/a.mp3", which is what makes the URL
// absolute. The flag that is passed admits schemes libcurl cannot fetch, so such a URL passes here
// and can fail only at the download.
std::optional<std::string> parse_absolute_url(const std::string& text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  // Host names compare without case; the standard form is lower case.
  char* host = nullptr;
  if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host) {
    std::string lower(host);
    // Strings from curl_url_get belong to the caller and must go back through curl_free, hence the
    // copy first.
    curl_free(host);
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    curl_url_set(u.get(), CURLUPART_HOST, lower.c_str(), 0);
  }
  char* out = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK || !out) return std::nullopt;
  std::string serialised(out);
  curl_free(out);
  return serialised;
}
}  // namespace

std::expected<std::string, std::string> normalize_sound_url(std::string_view text) {
  std::string trimmed(common::trim_ws(text));
  if (trimmed.empty()) return std::unexpected(std::string("URL звука не указан"));
  if (auto u = parse_absolute_url(trimmed)) return *u;
  std::string spaced;
  for (char c : trimmed) {
    if (c == ' ') spaced += "%20";
    else spaced += c;
  }
  if (auto u = parse_absolute_url(spaced)) return *u;
  return std::unexpected(std::string("URL звука имеет некорректный формат"));
}

std::expected<std::string, std::string> sync_sound_file_to_library(const fs::path& folder, const std::string& url,
                                                                   const std::string& file_name,
                                                                   const std::optional<std::string>& auth_token,
                                                                   const SoundDownloadOptions& options) {
  auto target_url = normalize_sound_url(url);
  if (!target_url) return std::unexpected(target_url.error());
  // The usability check looks at the cleaned name, not the given one, because the cleaned name is
  // what gets joined to the folder.
  std::string name = sanitize_transfer_file_name(common::trim_ws(file_name));
  if (!is_usable_file_name(name)) return std::unexpected(std::string("Имя файла звука не указано"));

  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected("Не удалось создать папку звуков: " + ec.message());
  fs::path target = folder / name;
  // The name alone decides: a different URL under the same name answers the old file. A missing
  // file only sets the error code, which is ignored here, and the download goes on.
  if (fs::is_regular_file(target, ec)) return path_text(target);

  common::http::Options http;
  http.user_agent = "Corvane";
  http.timeout = options.timeout;
  http.bearer_token = auth_token;
  auto got = common::http::get_to_file(*target_url, target, http);
  if (!got) {
    using Stage = common::http::FileFailure::Stage;
    const char* prefix = "";
    // The stage selects which step the user is told about; the failure's own text follows it.
    switch (got.error().stage) {
      case Stage::Client: prefix = "Не удалось создать клиент загрузки: "; break;
      case Stage::Request: prefix = "Не удалось скачать звук: "; break;
      case Stage::Status: prefix = "Сервер вернул ошибку при скачивании звука: "; break;
      case Stage::Body: prefix = "Не удалось прочитать звук: "; break;
      case Stage::Write: prefix = "Не удалось сохранить звук локально: "; break;
    }
    return std::unexpected(prefix + got.error().text);
  }
  return path_text(target);
}

}  // namespace corvane::native_audio
