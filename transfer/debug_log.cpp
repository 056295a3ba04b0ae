/*
 * Writes two kinds of text log: a client log spread over ten numbered files per login, and a
 * transfer log with one file per login and date. Client appends hold one mutex, take the current
 * number from a small state file and go on to the next number when a file would pass the size
 * limit. Transfer appends clean the login and date for the file name and write their lines as one
 * block. Both turn each entry into a single line, skip blank ones and append through the same
 * helper.
 */
#include "transfer/debug_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "transfer/local_files/names.hpp"
#include "transfer/local_files/text.hpp"

namespace corvane::transfer {

namespace {

// Counted in characters, not bytes, and before the truncation mark and the line feed are added.
constexpr std::size_t kMaxLineChars = 24'000;
// 100 MiB, that is 100 * 1024 * 1024 bytes.
constexpr std::uint64_t kMaxLogBytes = 104'857'600;

// Has to run directly after the failed call, because any later system call may change errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

// Appends `data` to `path` (created when missing) in one open/write/close.
std::expected<void, std::string> append_file(const fs::path& path, std::string_view data, const char* open_prefix,
                                             const char* write_prefix) {
  // O_APPEND puts each write at the end of the file as it is at that moment, even when another
  // descriptor has added to it. The mode matters only when the file is created. With empty `data`
  // the file is still created.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(open_prefix + describe_error(last_error()));
  const char* p = data.data();
  std::size_t left = data.size();
  // A write may take fewer bytes than asked for, so the loop carries on with the rest; an
  // interrupted call is simply repeated.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The error is taken before the close, which could overwrite errno. A write that returns 0
      // sets no errno, hence the general I/O error.
      auto ec = n < 0 ? last_error() : std::make_error_code(std::errc::io_error);
      ::close(fd);
      return std::unexpected(write_prefix + describe_error(ec));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
  return {};
}

// Keeps the characters `keep` accepts, "_" for every other, after trimming; `fallback` when only
// underscores remain.
std::string stamp_rule(std::string_view text, bool (*keep)(char32_t), std::string_view fallback) {
  std::string out = replace_chars(trim_ws(text), keep);
  // An empty text also has no character other than "_", so it takes the fallback as well.
  if (out.find_first_not_of('_') == std::string::npos) return std::string(fallback);
  return out;
}

std::mutex& client_log_mutex() {
  static std::mutex m;
  return m;
}
// Read and set only while the mutex is held. Nothing resets it, so after one exception client log
// appends stay refused for the life of the process.
bool client_log_poisoned = false;

// Works for 0 to 99 and keeps the names the same length: 7 gives "07".
std::string two_digits(unsigned i) { return std::string(1, static_cast<char>('0' + i / 10)) + static_cast<char>('0' + i % 10); }

std::optional<unsigned> newest_client_log_index(const fs::path& dir) {
  std::optional<unsigned> best;
  fs::file_time_type best_time;
  for (unsigned i = 0; i < 10; ++i) {
    std::error_code ec;
    auto t = fs::last_write_time(dir / ("corvane-client-debug-" + two_digits(i) + ".log"), ec);
    if (ec) continue;
    if (!best || t >= best_time) best = i, best_time = t;
  }
  return best;
}

// The state file belongs to the folder, not to a login, so a rotation caused by one login moves
// the others to the new number too.
std::expected<void, std::string> write_client_log_state(const fs::path& dir, unsigned index) {
  fs::path p = dir / "corvane-client-debug-state.txt";
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected("Не удалось записать состояние debug-логов: " + describe_error(last_error()));
  std::string digits = std::to_string(index);
  ssize_t n;
  // The index is below 10, so one byte is written; a short write is reported as an error, not
  // continued.
  do n = ::write(fd, digits.data(), digits.size());
  while (n < 0 && errno == EINTR);
  auto ec = n < 0 ? last_error() : std::error_code{};
  ::close(fd);
  if (n != static_cast<ssize_t>(digits.size()))
    return std::unexpected("Не удалось записать состояние debug-логов: " +
                           describe_error(ec ? ec : std::make_error_code(std::errc::io_error)));
  return {};
}

unsigned current_client_log_index(const fs::path& dir) {
  std::ifstream in(dir / "corvane-client-debug-state.txt", std::ios::binary);
  if (in) {
    std::stringstream ss;
    ss << in.rdbuf();
    std::uint64_t v = 0;
    // Anything but a number from 0 to 9 is ignored without an error, since a larger one would lead
    // outside the ten files.
    if (parse_u64(trim_ws(ss.str()), v) && v <= 9) return static_cast<unsigned>(v);
  }
  return newest_client_log_index(dir).value_or(0);
}

// Cuts a text to `max` scalar values.
bool cut_chars(std::string& s, std::size_t max) {
  std::size_t pos = 0, count = 0;
  while (pos < s.size()) {
    if (count == max) {
      s.resize(pos);
      return true;
    }
    next_code_point(s, pos);
    ++count;
  }
  return false;
}

}  // namespace

std::string flatten_log_line(std::string_view text) {
  std::string out(text);
  // The length does not change, so a CRLF pair leaves two spaces.
  for (char& c : out)
    if (c == '\n' || c == '\r') c = ' ';
  return out;
}

std::string_view trim_log_name_segment(std::string_view text) {
  auto edge = [](char c) { return c == ' ' || c == '.' || c == '_'; };
  while (!text.empty() && edge(text.front())) text.remove_prefix(1);
  while (!text.empty() && edge(text.back())) text.remove_suffix(1);
  return text;
}

Answer DebugLogAppendResult::to_json() const {
  Answer a = Answer::object();
  a["dir"] = dir;
  a["filePath"] = file_path;
  a["writtenLines"] = written_lines;
  return a;
}

std::string client_log_login_part(const std::optional<std::string>& owner_login) {
  std::string_view start = owner_login ? trim_ws(*owner_login) : std::string_view{};
  if (start.empty()) start = "unknown";
  // For example ".team/one." becomes ".team_one." here, and the trim below makes it "team_one".
  std::string mapped = replace_chars(start, [](char32_t cp) {
    if (is_unsafe_name_char(cp)) return false;
    return cp == ' ' || cp == '-' || cp == '.' || cp == '_' || (cp != 0xFFFD && is_alnum(cp));
  });
  std::string part(trim_log_name_segment(mapped));
  if (part.empty()) return "unknown";
  cut_chars(part, 48);
  // A cut can leave a name that is dots and blanks only, which names no file of its own.
  if (trim_log_name_segment(part).empty()) return "unknown";
  return part;
}

std::expected<DebugLogAppendResult, std::string> append_client_debug_log_lines(
    const std::optional<std::string>& preferred_path, const std::optional<std::string>& owner_login,
    const std::vector<std::string>& lines) {
  // Held until the return, because the index, the size count and the state file must not change
  // between the steps of one append.
  std::unique_lock lock(client_log_mutex());
  if (client_log_poisoned) return std::unexpected(std::string("Не удалось заблокировать запись debug-логов"));
  // Marks the log as poisoned when an exception leaves this function. It is declared after the
  // lock and so destroyed before it, which means the flag is set while the mutex is still held.
  struct PoisonOnThrow {
    bool armed = true;
    ~PoisonOnThrow() {
      if (armed) client_log_poisoned = true;
    }
  } guard;

  // A lambda, so that its early error returns still reach the line that disarms the guard; only an
  // exception skips that line.
  auto result = [&]() -> std::expected<DebugLogAppendResult, std::string> {
    auto base = get_or_create_transfer_download_dir(preferred_path);
    if (!base) return std::unexpected(base.error());
    fs::path dir = fs::path(*base) / "CorvaneLogs";
    std::error_code ec = create_dir_all(dir);
    if (ec) return std::unexpected("Не удалось создать папку debug-логов: " + describe_error(ec));

    unsigned index = current_client_log_index(dir);
    std::string login = client_log_login_part(owner_login);
    auto file_for = [&](unsigned i) { return dir / ("corvane-client-debug-" + login + "-" + two_digits(i) + ".log"); };
    fs::path file = file_for(index);
    std::uint64_t size = 0;
    // A missing file only sets `ec`, and the size stays 0.
    if (auto s = fs::file_size(file, ec); !ec) size = s;
    std::uint64_t written = 0;

    for (const auto& text : lines) {
      std::string line(trim_ws(flatten_log_line(text)));
      if (line.empty()) continue;
      if (cut_chars(line, kMaxLineChars)) line += "...[truncated]";
      line += '\n';
      // An empty file takes its first line whatever the length, so a line can never cause one
      // rotation after another. At 104857590 bytes a line of 10 still fits exactly, while one of
      // 11 rotates.
      if (size != 0 && size + line.size() > kMaxLogBytes) {
        // After 9 comes 0 again, which reuses the oldest number of the round.
        index = (index + 1) % 10;
        file = file_for(index);
        // The next file may hold lines from the previous round and must go before the append,
        // which would otherwise add to them. A file that does not exist is no error.
        if (::unlink(file.c_str()) != 0 && errno != ENOENT)
          return std::unexpected("Не удалось перезаписать старый debug-log: " + describe_error(last_error()));
        // Saved before the line is written, so that if the append fails the next call still starts
        // in the new file.
        if (auto st = write_client_log_state(dir, index); !st) return std::unexpected(st.error());
        size = 0;
      }
      // Each line is written on its own, so the lines before a failure stay on disk although the
      // caller only gets the error.
      if (auto w = append_file(file, line, "Не удалось открыть debug-log файл: ", "Не удалось записать debug-log строку: "); !w)
        return std::unexpected(w.error());
      size += line.size();
      ++written;
    }
    // Also saved when nothing rotated, so the state file exists after the first successful call.
    if (auto st = write_client_log_state(dir, index); !st) return std::unexpected(st.error());
    return DebugLogAppendResult{path_text(dir), path_text(file), written};
  }();
  guard.armed = false;
  return result;
}

std::string sanitize_log_name_part(std::string_view text, std::string_view fallback) {
  std::string mapped = common::replace_unsafe_name_chars(text);
  // Blanks inside the name become "_" and only the underscores at the ends are dropped below, so
  // "my login" gives "my_login".
  std::string spaced = replace_chars(trim_ws(mapped), [](char32_t cp) { return !is_unicode_space(cp); });
  std::string_view r = spaced;
  while (!r.empty() && r.front() == '_') r.remove_prefix(1);
  while (!r.empty() && r.back() == '_') r.remove_suffix(1);
  if (r.empty()) return std::string(fallback);
  return std::string(r);
}

std::string sanitize_log_date(std::string_view text) {
  return stamp_rule(text, [](char32_t c) { return (c >= '0' && c <= '9') || c == '-'; }, "unknown-date");
}

std::string sanitize_log_time(std::string_view text) {
  // The colon can stay because the time goes into the line and not into a file name.
  return stamp_rule(text, [](char32_t c) { return (c >= '0' && c <= '9') || c == ':'; }, "00:00:00");
}

namespace {

std::expected<std::string, std::string> transfer_log_writer(std::string_view dir_text,
                                                            const std::optional<std::string>& owner_login,
                                                            const std::string& date_part,
                                                            const std::vector<std::string>& lines) {
  fs::path dir = normalize_local_path(dir_text);
  std::error_code ec = create_dir_all(dir);
  if (ec) return std::unexpected("Не удалось создать папку логов: " + describe_error(ec));
  // The login segment is trimmed of dots too, so a login such as ".." never shapes a name of dots.
  std::string safe = sanitize_log_name_part(owner_login ? trim_ws(*owner_login) : std::string_view{}, "unknown-user");
  std::string login(trim_log_name_segment(safe));
  if (login.empty()) login = "unknown-user";
  fs::path file = dir / (login + "_corvane-transfer-" + date_part + ".log");
  // The lines are collected first and appended with one open. If all of them are blank, the file
  // is still created and its path returned.
  std::string data;
  for (const auto& text : lines) {
    std::string flat = flatten_log_line(text);
    std::string_view line = trim_ws(flat);
    if (line.empty()) continue;
    data.append(line);
    data += '\n';
  }
  if (auto w = append_file(file, data, "Не удалось открыть лог-файл: ", "Не удалось записать строку лога: "); !w)
    return std::unexpected(w.error());
  return path_text(file);
}

}  // namespace

std::expected<std::string, std::string> append_transfer_debug_log_lines(const std::string& dir_path,
                                                                        const std::optional<std::string>& owner_login,
                                                                        const std::string& date_stamp,
                                                                        const std::vector<std::string>& lines) {
  std::string_view dir = trim_ws(dir_path);
  if (dir.empty()) return std::unexpected(std::string("Папка логов не указана"));
  std::string_view date = trim_ws(date_stamp);
  if (date.empty()) return std::unexpected(std::string("Дата лог-файла не указана"));
  return transfer_log_writer(dir, owner_login, sanitize_log_date(date), lines);
}

void write_transfer_log_line(const TransferLogTarget& target, std::string_view tag, std::string_view message) {
  // A missing id, zero or a negative one switches the log off for this transfer.
  if (!target.file_message_id || *target.file_message_id <= 0) return;
  if (!target.dir || is_blank(*target.dir)) return;
  // A missing date or time does not stop the line: it goes to the "unknown-date" file or carries
  // the time 00:00:00.
  std::string date = sanitize_log_date(target.date_stamp.value_or(""));
  std::string time = sanitize_log_time(target.time_stamp.value_or(""));
  std::string level = sanitize_log_name_part(tag, "INFO");
  for (char& c : level)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  std::string msg(trim_ws(flatten_log_line(message)));
  if (msg.empty()) return;
  // Time 10:20:30, id 7, tag "warn" and message "done" give "[10:20:30] [file:7] [NATIVE:WARN]
  // done".
  std::string line = "[" + time + "] [file:" + std::to_string(*target.file_message_id) + "] [NATIVE:" + level + "] " + msg;
  try {
    (void)transfer_log_writer(trim_ws(*target.dir), target.owner_login, date, {line});
  } catch (...) {
    // The log never fails a transfer.
  }
}

}  // namespace corvane::transfer
