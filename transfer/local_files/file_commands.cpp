/*
 * Carries out commands on single paths: delete, describe, open with the desktop, save, read, hash
 * and change write permission. Commands that read a file trim the path, check with stat that it is
 * a regular file and only then touch it; failures come back as message texts. Saving writes to a
 * pending file first and then commits it under a free name. Clearing and restoring the write
 * permission belong together, since the flag returned by the first tells the second whether there
 * is anything to put back.
 */
#include "transfer/local_files/file_commands.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include <openssl/evp.h>

#include "common/byte_buffer.hpp"
#include "transfer/local_files/names.hpp"
#include "transfer/local_files/text.hpp"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace corvane::transfer {

namespace {

// Must be called before anything else can change errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

// Trimmed path, or the command's empty-path text.
Result<std::string> trimmed_path(const std::string& path, const char* empty_text) {
  std::string p(trim_ws(path));
  if (p.empty()) return std::unexpected(std::string(empty_text));
  return p;
}

// Metadata of a regular file (links followed), or the command's texts.
Result<struct stat> regular_file(const std::string& p, const char* read_prefix) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::unexpected(read_prefix + describe_error(last_error()));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("Указанный путь не является файлом"));
  return st;
}

// Sole owner of a descriptor. Copies are forbidden because a second owner would close the number
// again, perhaps after it was given to another file. A negative value is accepted, so a failed
// open can be wrapped first and checked afterwards.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Nothing open_checked(const std::string& path, bool want_dir, const char* empty_text, const char* read_prefix,
                     const char* kind_text, const char* open_prefix) {
  auto p = trimmed_path(path, empty_text);
  if (!p) return std::unexpected(p.error());
  struct stat st {};
  // Checked here because the handler is started without waiting for it, so its own complaint about
  // a bad path would not reach the caller.
  if (::stat(p->c_str(), &st) != 0) return std::unexpected(read_prefix + describe_error(last_error()));
  bool ok = want_dir ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
  if (!ok) return std::unexpected(std::string(kind_text));
  auto r = open_path_with_system(*p);
  if (!r) return std::unexpected(open_prefix + r.error());
  return {};
}

}  // namespace

Answer LocalFileMetadata::to_json() const {
  Answer a = Answer::object();
  a["file_name"] = file_name;
  a["size_bytes"] = size_bytes;
  return a;
}

Result<bool> delete_local_file_path(const std::string& path) {
  auto p = trimmed_path(path, "Путь к локальному файлу пуст");
  if (!p) return std::unexpected(p.error());
  struct stat st {};
  if (::stat(p->c_str(), &st) != 0) {
    // Nothing at that path, or a parent that is not a folder, counts as already gone: the answer
    // is false and not an error.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return std::unexpected("Не удалось прочитать локальный файл: " + describe_error(last_error()));
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("Указанный путь не является файлом"));
  // The stat above follows links but unlink does not, so for a link to a file the link is removed
  // and its target stays.
  if (::unlink(p->c_str()) != 0) return std::unexpected("Не удалось удалить локальный файл: " + describe_error(last_error()));
  return true;
}

Result<LocalFileMetadata> get_local_file_metadata(const std::string& path) {
  auto p = trimmed_path(path, "Путь к локальному файлу пуст");
  if (!p) return std::unexpected(p.error());
  auto st = regular_file(*p, "Не удалось прочитать файл: ");
  if (!st) return std::unexpected(st.error());
  std::string name = fs::path(*p).filename().native();
  // If the lossy conversion changes the name, it was not valid UTF-8 and could not be put into
  // JSON as it is, so the generic name replaces it whole.
  if (name.empty() || lossy_utf8(name) != name) name = "Файл";
  return LocalFileMetadata{name, static_cast<std::uint64_t>(st->st_size)};
}

Nothing open_local_file_with_system(const std::string& path) {
  return open_checked(path, false, "Путь к файлу пуст", "Не удалось прочитать файл: ", "Указанный путь не является файлом",
                      "Не удалось открыть файл: ");
}

Nothing open_local_folder_with_system(const std::string& path) {
  return open_checked(path, true, "Путь к папке пуст", "Не удалось прочитать папку: ", "Указанный путь не является папкой",
                      "Не удалось открыть папку: ");
}

Nothing open_path_with_system(const std::string& path) {
  std::error_code ec;
  // An absolute path can never be taken for an option of the handler.
  std::string text = path_text(fs::absolute(path, ec));
  // If the path cannot be made absolute, it is passed on as it was given.
  if (ec) text = path;
  std::vector<std::string> env_store;
  // Works on a copy of the environment, so this process and its other threads keep theirs
  // unchanged. An inherited CORVANE_OPEN_PATH is left out, so that the child sees the variable
  // only once; 18 is the length of the name with its "=".
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, "CORVANE_OPEN_PATH=", 18) != 0) env_store.emplace_back(*e);
  }
  env_store.push_back("CORVANE_OPEN_PATH=" + text);
  std::vector<char*> envp;
  // The pointers are collected only after the last push_back into env_store, because growing that
  // vector could move the strings and leave them dangling.
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string prog = "xdg-open";
  std::vector<char*> argv{prog.data(), text.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns the error number itself instead of setting errno. Success means only that
  // the program was started, not that it opened the path.
  int rc = ::posix_spawnp(&pid, prog.c_str(), nullptr, nullptr, argv.data(), envp.data());
  if (rc != 0) return std::unexpected("Не удалось открыть путь через xdg-open: " + describe_error({rc, std::generic_category()}));
  // Not waited for; a detached reaper keeps the finished child from lingering as a zombie.
  std::thread([pid] {
    // The pid is captured by value because this thread outlives the function.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

Result<std::string> save_file_bytes_to_transfer_dir(const std::string& dir_path, const std::string& file_name,
                                                    std::span<const std::uint8_t> bytes) {
  std::string_view d = trim_ws(dir_path);
  if (d.empty()) return std::unexpected(std::string("Папка для сохранения не указана"));
  fs::path dir = normalize_local_path(d);
  std::error_code ec = create_dir_all(dir);
  if (ec) return std::unexpected("Не удалось создать папку: " + describe_error(ec));
  std::string name = sanitize_transfer_file_name(trim_ws(file_name));
  fs::path target = unique_file_path(dir, name);
  // The bytes go to this file in the destination folder first, so a failed write is reported
  // before the commit to the target.
  PendingFile file;
  auto created = file.create(dir);
  if (!created) return std::unexpected("Не удалось сохранить файл: " + describe_error(created.error()));
  if (auto w = file.write_all(bytes.data(), bytes.size()); !w)
    return std::unexpected("Не удалось сохранить файл: " + describe_error(w.error()));
  // The caller is told the path that commit returns, not `target`.
  auto done = file.commit(target, name);
  if (!done) return std::unexpected("Не удалось сохранить файл: " + describe_error(done.error()));
  return path_text(*done);
}

Result<std::vector<std::uint8_t>> read_local_file_bytes_for_transfer(const std::string& path,
                                                                     std::optional<std::uint64_t> max_size_bytes) {
  auto p = trimmed_path(path, "Путь к файлу пуст");
  if (!p) return std::unexpected(p.error());
  auto st = regular_file(*p, "Не удалось прочитать файл: ");
  if (!st) return std::unexpected(st.error());
  std::uint64_t limit = max_size_bytes.value_or(kDefaultReadLimit);
  // A limit of 0 is an error and does not mean unlimited; leaving the limit out selects the
  // default.
  if (limit == 0) return std::unexpected(std::string("Лимит чтения файла равен 0"));
  auto size = static_cast<std::uint64_t>(st->st_size);
  if (size == 0) return std::unexpected(std::string("Файл пуст"));
  auto too_big = [&](std::uint64_t n) {
    return std::unexpected("Файл слишком большой: " + std::to_string(n) + " байт, лимит " + std::to_string(limit) + " байт");
  };
  if (size > limit) return too_big(size);
  Fd fd(::open(p->c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected("Не удалось прочитать байты файла: " + describe_error(last_error()));
  std::vector<std::uint8_t> out = common::zeroed_bytes(static_cast<std::size_t>(size));
  std::size_t got = 0;
  // Reads no more than the limit: a file that grew since its size was taken is refused. The end
  // is looked for with one byte first, so a file read whole at its size costs no larger buffer.
  while (true) {
    // With size 5 and limit 8, a probe that finds the end stops here with 5 bytes. If the file
    // grew, the buffer becomes min(8, 5 * 2 + 65536) = 8 and the probed byte goes to position 5;
    // once 8 bytes are in, one more byte means refusal.
    if (got == out.size()) {
      std::uint8_t probe;
      ssize_t n;
      do n = ::read(fd.get(), &probe, 1);
      while (n < 0 && errno == EINTR);
      if (n < 0) return std::unexpected("Не удалось прочитать байты файла: " + describe_error(last_error()));
      if (n == 0) break;
      // The real size is not known here, so limit + 1 is reported as the least it can be.
      if (out.size() >= limit) return too_big(limit + 1);
      out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, out.size() * 2 + 65536)));
      out[got++] = probe;
      continue;
    }
    ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("Не удалось прочитать байты файла: " + describe_error(last_error()));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Drops the unused end of the buffer, left over when the file shrank after the stat or the
  // buffer grew further than needed.
  out.resize(got);
  return out;
}

Result<std::string> compute_file_sha1(const std::string& path) {
  auto p = trimmed_path(path, "Путь к файлу пуст");
  if (!p) return std::unexpected(p.error());
  auto st = regular_file(*p, "Не удалось прочитать файл: ");
  if (!st) return std::unexpected(st.error());
  Fd fd(::open(p->c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected("Не удалось открыть файл: " + describe_error(last_error()));
  // The deleter frees the context on the early error return as well.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr);
  // Hashing in pieces of 64 KiB keeps the memory use the same for a file of any size.
  std::vector<unsigned char> buf(65536);
  while (true) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) return std::unexpected("Ошибка чтения файла: " + describe_error(last_error()));
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    // High half first, so the byte 0x3f gives "3f"; the 20 bytes of SHA-1 make 40 characters.
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

Nothing set_file_readonly(const std::string& path, bool readonly) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected("Не удалось прочитать метаданные файла " + path + ": " + describe_error(last_error()));
  // Removes the file type bits and keeps the permission bits with setuid, setgid and sticky, which
  // chmod would otherwise reset.
  mode_t mode = st.st_mode & 07777;
  // Only the owner's write bit changes: 0644 becomes 0444 and back, while 0666 becomes 0466.
  mode_t next = readonly ? (mode & ~S_IWUSR) : (mode | S_IWUSR);
  // When the bit is already as wanted, chmod is not called, so a file this process may not change
  // causes no error.
  if (next != mode && ::chmod(path.c_str(), next) != 0)
    return std::unexpected("Не удалось изменить атрибут readonly у файла " + path + ": " + describe_error(last_error()));
  return {};
}

Result<bool> clear_source_readonly(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected("Не удалось прочитать метаданные исходного файла " + path + ": " + describe_error(last_error()));
  // False means that the file was writable already and nothing was changed. The result has to be
  // passed to restore_source_readonly, or a file that was never read-only would be made so.
  if (st.st_mode & S_IWUSR) return false;
  if (auto r = set_file_readonly(path, false); !r) return std::unexpected(r.error());
  return true;
}

Nothing restore_source_readonly(const std::optional<std::string>& source_path, bool cleared) {
  if (!cleared || !source_path) return {};
  std::string_view t = trim_ws(*source_path);
  if (t.empty()) return {};
  std::string p = normalize_local_path(t);
  struct stat st {};
  // A source that is gone or no longer a regular file counts as success, because there is nothing
  // left to restore.
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return set_file_readonly(p, true);
}

}  // namespace corvane::transfer
