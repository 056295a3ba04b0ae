/*
 * Turns path and name texts into places on disk and puts finished files there without replacing
 * existing ones. Paths are normalized and names sanitized first; unique_file_path then proposes a
 * free path by looking only. PendingFile runs create, write_all and commit in that order, sharing
 * one descriptor and one temporary path, and move_without_replacing settles the final name, asking
 * unique_file_path again when another writer took it first.
 */
#include "transfer/local_files/names.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <vector>

#include "transfer/local_files/text.hpp"

namespace corvane::transfer {

namespace {

// Longest name in bytes that leaves room for " (10000)" before the extension.
constexpr std::size_t kMaxNameBytes = 240;

// An unset, blank or invalid UTF-8 variable answers nullopt, so callers go on to their next
// fallback.
std::optional<std::string> usable_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string value(v);
  if (lossy_utf8(value) != value || is_blank(value)) return std::nullopt;
  return value;
}

// Cuts `s` to at most `max` bytes at a code-point boundary.
std::string cut_utf8(std::string_view s, std::size_t max) {
  if (s.size() <= max) return std::string(s);
  // With max 5, three 2-byte letters end at 2, 4 and 6; 6 is too far, so 4 bytes are kept and no
  // letter is split.
  std::size_t pos = 0, keep = 0;
  while (pos < s.size()) {
    std::size_t p = pos;
    next_code_point(s, p);
    if (p > max) break;
    keep = pos = p;
  }
  return std::string(s.substr(0, keep));
}

// Links are not followed, so a dangling symlink counts as taken. A failed query answers false and
// leaves the decision to the rename.
bool path_taken(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

}  // namespace

std::string describe_error(const std::error_code& ec) { return ec.message(); }

std::error_code create_dir_all(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!ec && !fs::is_directory(dir, ec)) ec = std::make_error_code(std::errc::not_a_directory);
  return ec;
}

std::string normalize_local_path(std::string_view path) {
  std::string_view s = trim_ws(path);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  // The share path is split at each backslash: "\\host\c$\x\y" gives host, c$, x and y, and the
  // result is "C:\x\y". Other share names are left as they stand.
  if (s.size() >= 2 && s[0] == '\\' && s[1] == '\\') {
    std::vector<std::string_view> pieces;
    std::string_view rest = s.substr(2);
    std::size_t start = 0;
    while (true) {
      auto at = rest.find('\\', start);
      pieces.push_back(rest.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
      if (at == std::string_view::npos) break;
      start = at + 1;
    }
    if (pieces.size() >= 2) {
      std::string_view share = pieces[1];
      while (!share.empty() && share.back() == '$') share.remove_suffix(1);
      if (share.size() == 1 && std::isalpha(static_cast<unsigned char>(share[0]))) {
        std::string out;
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(share[0])));
        out += ":\\";
        bool first = true;
        for (std::size_t i = 2; i < pieces.size(); ++i) {
          if (pieces[i].empty()) continue;
          if (!first) out += '\\';
          out += pieces[i];
          first = false;
        }
        return out;
      }
    }
  }
  return std::string(s);
}

std::string sanitize_transfer_file_name(std::string_view name) {
  std::string replaced = common::replace_unsafe_name_chars(name);
  std::string out(trim_ws(replaced));
  // A name of dots alone would name the folder itself or its parent.
  if (out.find_first_not_of('.') == std::string::npos) return "file.bin";
  if (out.size() > kMaxNameBytes) {
    auto dot = out.rfind('.');
    // An extension counts only with a name before it and at most 32 bytes, dot included. A
    // 300-byte name ending in ".pdf" keeps up to 236 bytes of stem plus those 4, so 240 at most.
    std::string ext = (dot != std::string::npos && dot > 0 && out.size() - dot <= 32) ? out.substr(dot) : "";
    out = cut_utf8(out, kMaxNameBytes - ext.size()) + ext;
  }
  return out;
}

fs::path unique_file_path(const fs::path& dir, std::string_view name) {
  fs::path first = dir / fs::path(std::string(name));
  if (!path_taken(first)) return first;
  std::string n(name);
  std::string stem = n, ext;
  auto dot = n.rfind('.');
  // A leading dot starts no extension: ".env" becomes ".env (1)", while "a.tar.gz" splits at the
  // last dot and becomes "a.tar (1).gz".
  if (dot != std::string::npos && dot > 0) {
    stem = n.substr(0, dot);
    ext = n.substr(dot + 1);
  }
  if (stem.empty() || is_blank(stem) || lossy_utf8(stem) != stem) stem = "file";
  std::string suffix = is_blank(ext) ? "" : "." + ext;
  for (int i = 1; i <= 10000; ++i) {
    fs::path candidate = dir / fs::path(stem + " (" + std::to_string(i) + ")" + suffix);
    if (!path_taken(candidate)) return candidate;
  }
  return dir / fs::path(stem + "-copy" + suffix);
}

fs::path documents_dir_for_home(const fs::path& home) {
  fs::path config;
  if (auto xdg = usable_env("XDG_CONFIG_HOME")) config = *xdg;
  else config = home / ".config";
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    std::string_view l = trim_ws(line);
    constexpr std::string_view key = "XDG_DOCUMENTS_DIR=";
    if (!l.starts_with(key)) continue;
    std::string_view v = l.substr(key.size());
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') break;
    v = v.substr(1, v.size() - 2);
    fs::path dir;
    if (v.starts_with("$HOME")) {
      // The slashes must go before joining, since an absolute right-hand side would replace
      // `home`: "$HOME/Docs" has to become home / "Docs".
      std::string_view rest = v.substr(5);
      while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
      dir = rest.empty() ? home : home / std::string(rest);
    } else if (v.starts_with("/")) {
      dir = std::string(v);
    } else {
      break;
    }
    // A documents entry equal to HOME means the desktop has no documents folder.
    if (dir.lexically_normal() == home.lexically_normal()) break;
    return dir;
  }
  return home / "Documents";
}

fs::path default_transfer_dir() {
  if (auto profile = usable_env("USERPROFILE")) return fs::path(*profile) / "Documents" / "Файлы Корвейна";
  if (auto home = usable_env("HOME")) return documents_dir_for_home(*home) / "CorvaneFiles";
  return "CorvaneFiles";
}

std::expected<std::string, std::string> get_or_create_transfer_download_dir(
    const std::optional<std::string>& preferred_path) {
  fs::path dir;
  if (preferred_path && !is_blank(*preferred_path)) dir = normalize_local_path(trim_ws(*preferred_path));
  else dir = default_transfer_dir();
  std::error_code ec = create_dir_all(dir);
  if (ec) return std::unexpected("Не удалось создать папку: " + describe_error(ec));
  return path_text(dir);
}

// ---- PendingFile

PendingFile::~PendingFile() { discard(); }

// Drops whatever the object held, so it can be reused. The temporary file lives in the target
// folder because a rename cannot cross file systems. O_EXCL makes a name already in use fail with
// EEXIST, the one error that is retried, with up to 16 random names in all.
std::expected<void, std::error_code> PendingFile::create(const fs::path& dir) {
  discard();
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 16; ++attempt) {
    char buf[40];
    std::snprintf(buf, sizeof buf, ".cv-%016llx.part", static_cast<unsigned long long>(rng()));
    fs::path p = dir / buf;
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      fd_ = fd;
      dir_ = dir;
      temp_ = p;
      return {};
    }
    if (errno != EEXIST) return std::unexpected(std::error_code(errno, std::generic_category()));
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

std::expected<void, std::error_code> PendingFile::write_all(const void* data, std::size_t size) {
  auto p = static_cast<const char*>(data);
  while (size > 0) {
    // A write may take only part of the data, so pointer and count advance by what was accepted.
    ssize_t n = ::write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<fs::path, std::error_code> PendingFile::commit(const fs::path& preferred, std::string_view name) {
  if (fd_ < 0) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  // Closing first lets a write error that surfaces only at close keep the file from its final
  // name. fd_ is reset on both outcomes so that discard does not close a number that may by then
  // belong to another file.
  if (::close(fd_) != 0) {
    fd_ = -1;
    return std::unexpected(std::error_code(errno, std::generic_category()));
  }
  fd_ = -1;
  auto moved = move_without_replacing(temp_, preferred, dir_, name);
  // After a failed move temp_ stays set, so discard or the destructor still removes the file.
  if (moved) temp_.clear();
  return moved;
}

// The kernel checks and renames in one step, so no other process can slip a file in between. Only
// EEXIST leads to another round: if "a.txt" was taken, "a (1).txt" may be next. After 64 lost
// rounds the answer is file_exists and `from` stays where it was.
std::expected<fs::path, std::error_code> move_without_replacing(const fs::path& from, const fs::path& preferred,
                                                                const fs::path& dir, std::string_view name) {
  fs::path target = preferred;
  for (int attempt = 0; attempt < 64; ++attempt) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
      // File systems without no-replace renames: a hard link fails just as well on a taken name.
      if (::link(from.c_str(), target.c_str()) == 0) {
        ::unlink(from.c_str());
        return target;
      }
      err = errno;
    }
    if (err != EEXIST) return std::unexpected(std::error_code(err, std::generic_category()));
    // The name was taken since it was chosen: move on to the next free one.
    target = unique_file_path(dir, name);
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

// Both fields are reset, so a second call does nothing; after a successful commit temp_ is empty
// and the final file is left alone.
void PendingFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

}  // namespace corvane::transfer
