/*
 * Carries out the file-system commands a page calls by name, in two groups. fs_command does a
 * whole job per call, while fs_handle_command opens files into the page's ResourceTable and later
 * finds them again by the id it answered. Paths from the arguments pass through Scoped::path
 * before the disk is touched; the exception is a write to a path listed in the grants. Handle
 * commands check the path at opening and afterwards work on the id alone. Failures come back as
 * text in the unexpected side of the result, and `known` tells a foreign command name from a real
 * answer.
 */
#include "shell/plugins/fs_plugin.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <type_traits>
#include <vector>

#include "common/byte_buffer.hpp"

namespace corvane::shell::plugins {

namespace fs = std::filesystem;
using Result = std::expected<Answer, std::string>;

namespace {

std::expected<std::string, std::string> text_arg(const Json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_string())
    return std::unexpected(std::string("missing or invalid `") + key + "`");
  return args[key].get<std::string>();
}

// A boolean directly in the arguments wins over one in "options". A value of another type counts
// as absent, so the answer is then false and not an error.
bool flag_arg(const Json& args, const char* key) {
  if (!args.is_object()) return false;
  if (args.contains(key) && args[key].is_boolean()) return args[key].get<bool>();
  if (args.contains("options") && args["options"].is_object()) {
    const auto& o = args["options"];
    if (o.contains(key) && o[key].is_boolean()) return o[key].get<bool>();
  }
  return false;
}

std::string io_error(std::string_view what, const fs::path& p, const std::error_code& ec) {
  return std::string(what) + " " + p.string() + ": " + ec.message();
}

// Holds references to the capability and the folders, so it must not outlive the call that builds
// it. The patterns are a copy, which lets one command widen its own scope without changing the
// capability.
struct Scoped {
  const Capability& cap;
  const AppPaths& paths;
  std::vector<std::string> patterns;

  std::expected<fs::path, std::string> path(const Json& args, const char* key) const {
    auto text = text_arg(args, key);
    if (!text) return std::unexpected(text.error());
    fs::path p(*text);
    if (!p.is_absolute()) return std::unexpected("path must be absolute: " + *text);
    if (!path_in_scope(p, patterns, paths)) return std::unexpected("forbidden path: " + *text);
    return p.lexically_normal();
  }
};

// A null answer means failure, with the reason left in `ec`. With `follow` the fields describe the
// target of a link, without it the link itself.
Answer file_info(const fs::path& p, bool follow, std::error_code& ec) {
  auto st = follow ? fs::status(p, ec) : fs::symlink_status(p, ec);
  if (ec) return nullptr;
  Answer info;
  info["isFile"] = fs::is_regular_file(st);
  info["isDirectory"] = fs::is_directory(st);
  // A followed status never reports a link, so the path is looked at again without following. A
  // link to a regular file therefore has both isFile and isSymlink set under "stat", but only
  // isSymlink under "lstat".
  info["isSymlink"] = fs::is_symlink(follow ? fs::symlink_status(p, ec) : st);
  std::error_code size_ec;
  info["size"] = fs::is_regular_file(st) ? static_cast<std::uint64_t>(fs::file_size(p, size_ec)) : 0u;
  std::error_code time_ec;
  auto t = fs::last_write_time(p, time_ec);
  if (time_ec) {
    info["mtime"] = nullptr;
  } else {
    // The file clock and the system clock differ by a fixed offset; measure it once here.
    auto sys = std::chrono::system_clock::now() +
               std::chrono::duration_cast<std::chrono::system_clock::duration>(t - fs::file_time_type::clock::now());
    info["mtime"] = std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
  }
  // The second link lookup above may have set `ec`; once the first status succeeded, the call as a
  // whole counts as a success.
  ec.clear();
  return info;
}

// The whole file into `out`, read at its size with one byte more (so the end is found without a
// larger buffer), and on where it turns out longer.
template <class Buffer>
Result read_bytes(const fs::path& p, Buffer* out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::unexpected("failed to open " + p.string());
  std::error_code ec;
  auto size = fs::file_size(p, ec);
  std::size_t room = ec ? 64 * 1024 : static_cast<std::size_t>(size) + 1;
  if constexpr (std::is_same_v<Buffer, std::vector<std::uint8_t>>) *out = common::zeroed_bytes(room);
  else out->resize(room);
  std::size_t got = 0;
  for (;;) {
    in.read(reinterpret_cast<char*>(out->data()) + got, static_cast<std::streamsize>(out->size() - got));
    got += static_cast<std::size_t>(in.gcount());
    // A short read means the end or an error. A 10 byte file gets room for 11, reads 10 and stops.
    // If it has grown to 15 bytes, the first read fills all 11, the buffer doubles to 22, and the
    // next read brings 4 more. Room is at least 1, so doubling also works for files that report
    // size 0 but have content.
    if (got < out->size()) break;
    out->resize(out->size() * 2);
  }
  // Reaching the end sets the fail bit too, so only bad() tells a real read error from a normal
  // finish.
  if (in.bad()) return std::unexpected("failed to read " + p.string());
  out->resize(got);
  // The null only signals success; the content is in `out`.
  return Answer(nullptr);
}

Result write_bytes(const fs::path& p, const std::string& data) {
  // Opening already empties an existing file, so its old content is gone even when the write then
  // fails.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected("failed to open " + p.string() + " for writing");
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) return std::unexpected("failed to write " + p.string());
  return Answer(nullptr);
}

}  // namespace

// `known` turns false only when no branch matches the name; the null answer then carries no
// meaning. Failures of a known command leave it true.
Result fs_command(std::string_view command, const Json& args, const Capability& cap, const AppPaths& paths,
                  bool* known, const WriteGrants* grants) {
  *known = true;
  Scoped scope{cap, paths, cap.fs_scope};
  // The extra patterns apply to this one name. "read_text_file" shares the branch below but stays
  // within the general scope.
  if (command == "read_file")
    scope.patterns.insert(scope.patterns.end(), cap.fs_read_file_scope.begin(), cap.fs_read_file_scope.end());

  std::error_code ec;
  if (command == "exists") {
    auto p = scope.path(args, "path");
    if (!p) return std::unexpected(p.error());
    // An error during the lookup is answered as false, the same as a missing file.
    return Answer(fs::exists(*p, ec));
  }
  if (command == "read_file" || command == "read_text_file") {
    auto p = scope.path(args, "path");
    if (!p) return std::unexpected(p.error());
    if (command == "read_text_file") {
      std::string text;
      if (auto r = read_bytes(*p, &text); !r) return r;
      return Answer(std::move(text));
    }
    std::vector<std::uint8_t> bytes;
    if (auto r = read_bytes(*p, &bytes); !r) return r;
    return Answer::binary(std::move(bytes));
  }
  if (command == "write_file" || command == "write_text_file") {
    auto p = scope.path(args, "path");
    // Grants are consulted only after the scope has refused the path. The wanted path is
    // normalised lexically and must equal an entry exactly, so entries have to be stored in that
    // form: "/home/u/x/../a.txt" is looked up as "/home/u/a.txt". Without a match, `p` keeps the
    // scope's refusal, which is what the page then sees.
    if (!p && grants) {
      auto text = text_arg(args, "path");
      fs::path wanted = text ? fs::path(*text).lexically_normal() : fs::path();
      if (text && wanted.is_absolute() && grants->contains(wanted)) p = wanted;
    }
    if (!p) return std::unexpected(p.error());
    std::string data;
    const Json* d = args.contains("data") ? &args["data"] : nullptr;
    if (command == "write_text_file") {
      if (!d || !d->is_string()) return std::unexpected(std::string("missing or invalid `data`"));
      data = d->get<std::string>();
    } else {
      auto bytes = bytes_from_json(d, "data");
      if (!bytes) return std::unexpected(bytes.error());
      data = std::move(*bytes);
    }
    return write_bytes(*p, data);
  }
  if (command == "mkdir") {
    auto p = scope.path(args, "path");
    if (!p) return std::unexpected(p.error());
    // With "recursive" missing parents are created as well; without it a missing parent is an
    // error. A directory that already exists is no error in either case.
    if (flag_arg(args, "recursive")) fs::create_directories(*p, ec);
    else fs::create_directory(*p, ec);
    if (ec) return std::unexpected(io_error("failed to create directory", *p, ec));
    return Answer(nullptr);
  }
  if (command == "remove") {
    auto p = scope.path(args, "path");
    if (!p) return std::unexpected(p.error());
    // fs::remove reports a missing path by returning false without an error, so one is made up
    // here. A recursive removal has no such step and succeeds when there was nothing to remove.
    if (flag_arg(args, "recursive")) fs::remove_all(*p, ec);
    else if (!fs::remove(*p, ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (ec) return std::unexpected(io_error("failed to remove", *p, ec));
    return Answer(nullptr);
  }
  if (command == "rename" || command == "copy_file") {
    const char* from_key = command == "rename" ? "oldPath" : "fromPath";
    const char* to_key = command == "rename" ? "newPath" : "toPath";
    // Both ends must lie in the scope, and both are checked before anything is changed. An
    // existing target file is replaced by either command.
    auto from = scope.path(args, from_key);
    if (!from) return std::unexpected(from.error());
    auto to = scope.path(args, to_key);
    if (!to) return std::unexpected(to.error());
    if (command == "rename") fs::rename(*from, *to, ec);
    else fs::copy_file(*from, *to, fs::copy_options::overwrite_existing, ec);
    // The message names the source path even when the target caused the failure.
    if (ec) return std::unexpected(io_error(command == "rename" ? "failed to rename" : "failed to copy", *from, ec));
    return Answer(nullptr);
  }
  if (command == "read_dir") {
    auto p = scope.path(args, "path");
    if (!p) return std::unexpected(p.error());
    Answer list = Answer::array();
    // A failed opening or step sets `ec` and ends the loop, and the check after it then drops the
    // partial list. Entries come in no particular order.
    for (fs::directory_iterator it(*p, ec), end; !ec && it != end; it.increment(ec)) {
      // Lookups on an entry use their own error code, so a file that vanishes during the listing
      // does not abort it. The directory and file tests follow links, so a link to a folder is
      // marked as both isDirectory and isSymlink.
      std::error_code e2;
      Answer entry;
      entry["name"] = it->path().filename().string();
      entry["isDirectory"] = it->is_directory(e2);
      entry["isFile"] = it->is_regular_file(e2);
      entry["isSymlink"] = it->is_symlink(e2);
      list.push_back(std::move(entry));
    }
    if (ec) return std::unexpected(io_error("failed to read directory", *p, ec));
    return list;
  }
  if (command == "stat" || command == "lstat") {
    auto p = scope.path(args, "path");
    if (!p) return std::unexpected(p.error());
    auto info = file_info(*p, command == "stat", ec);
    if (info.is_null()) return std::unexpected(io_error("failed to get metadata of", *p, ec));
    return info;
  }
  *known = false;
  return Answer(nullptr);
}

}  // namespace corvane::shell::plugins

namespace corvane::shell::plugins {

// Takes either form of byte argument and gives the raw bytes in a string, which may hold zeros. An
// empty list is valid and yields no bytes; a null pointer is refused as missing.
std::expected<std::string, std::string> bytes_from_json(const Json* d, const char* key) {
  std::string bad = std::string("missing or invalid `") + key + "`";
  // Posted beside the call by the page: bytes already.
  if (d && d->is_binary())
    return std::string(reinterpret_cast<const char*>(d->get_binary().data()), d->get_binary().size());
  if (!d || !d->is_array()) return std::unexpected(bad);
  std::string data;
  data.reserve(d->size());
  for (const auto& b : *d) {
    // Only whole numbers pass: 255 is taken, while 256, -1 and 1.0 are refused. One bad element
    // rejects the whole list, so nothing is written from a partly valid argument.
    bool byte = b.is_number_unsigned() ? b.get<std::uint64_t>() <= 255
                                       : b.is_number_integer() && b.get<std::int64_t>() >= 0 && b.get<std::int64_t>() <= 255;
    if (!byte) return std::unexpected(std::string("`") + key + "` must hold bytes 0..255");
    data += static_cast<char>(b.get<std::int64_t>());
  }
  return data;
}

Answer bytes_answer(std::string_view data) {
  const auto* begin = reinterpret_cast<const std::uint8_t*>(data.data());
  return Answer::binary(std::vector<std::uint8_t>(begin, begin + data.size()));
}

std::expected<fs::path, std::string> fs_scoped_path(const Json& args, const char* key, const Capability& cap,
                                                    const AppPaths& paths) {
  // Uses the general scope alone, so the handle commands do not get the extra "read_file"
  // patterns.
  return Scoped{cap, paths, cap.fs_scope}.path(args, key);
}

namespace {

// One open file descriptor; closed with its handle.
struct FileHandle : Resource {
  // Takes over the descriptor: the code that passes it in must not close it afterwards.
  explicit FileHandle(int fd) : fd(fd) {}
  ~FileHandle() override { ::close(fd); }
  int fd;
};

// A text file read one line at a time.
struct LineReader : Resource {
  // The open stream keeps its position and read buffer between calls, so each call goes on where
  // the last one stopped.
  std::ifstream in;
};

// Reads errno when called, so it must run before another system call can overwrite the value.
std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// A missing or null value gives the fallback, but a present value that is negative or not a whole
// number is an error.
std::expected<std::uint64_t, std::string> count_arg(const Json& args, const char* key, std::uint64_t fallback) {
  if (!args.is_object() || !args.contains(key) || args[key].is_null()) return fallback;
  const auto& v = args[key];
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::unexpected(std::string("missing or invalid `") + key + "`");
}

// Gives the same keys as file_info, so a page can treat both answers alike. The time is in whole
// milliseconds: 12 s and 345678901 ns become 12345.
Answer stat_info(const struct stat& st) {
  Answer info;
  info["isFile"] = S_ISREG(st.st_mode);
  info["isDirectory"] = S_ISDIR(st.st_mode);
  info["isSymlink"] = S_ISLNK(st.st_mode);
  info["size"] = static_cast<std::uint64_t>(st.st_size);
  info["mtime"] = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  return info;
}

// Open flags from { read, write, append, truncate, create, createNew }; reading alone by default.
std::expected<int, std::string> open_flags(const Json& args) {
  // When an "options" object is present, only its flags count and those beside it are ignored,
  // unlike in flag_arg.
  const Json& o = args.contains("options") && args["options"].is_object() ? args["options"] : args;
  auto flag = [&](const char* k) { return o.contains(k) && o[k].is_boolean() && o[k].get<bool>(); };
  bool read = flag("read"), write = flag("write"), append = flag("append");
  bool truncate = flag("truncate"), create = flag("create"), create_new = flag("createNew");
  if (!read && !write && !append) read = true;
  bool writes = write || append;
  if ((truncate || create || create_new) && !writes)
    return std::unexpected(std::string("creating or truncating a file needs `write` or `append`"));
  if (truncate && append) return std::unexpected(std::string("`truncate` and `append` exclude each other"));
  // `append` alone is enough to open for writing. { append, create } gives O_WRONLY with O_APPEND
  // and O_CREAT, and adding `read` turns O_WRONLY into O_RDWR.
  int flags = O_CLOEXEC | (read && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY);
  if (append) flags |= O_APPEND;
  if (truncate) flags |= O_TRUNC;
  // `createNew` wins over `create`; O_EXCL makes the opening fail if the path already exists.
  if (create_new) flags |= O_CREAT | O_EXCL;
  else if (create) flags |= O_CREAT;
  return flags;
}

}  // namespace

// Commands that take a path come first, and those that take a handle id follow after the id has
// been read. `known` works as in fs_command.
Result fs_handle_command(std::string_view command, const Json& args, const Capability& cap, const AppPaths& paths,
                         ResourceTable& table, bool* known) {
  *known = true;
  if (command == "open") {
    auto p = fs_scoped_path(args, "path", cap, paths);
    if (!p) return std::unexpected(p.error());
    auto flags = open_flags(args);
    if (!flags) return std::unexpected(flags.error());
    // The mode matters only when the file is created, and the process umask still reduces it.
    int fd = ::open(p->c_str(), *flags, 0644);
    if (fd < 0) return std::unexpected(errno_text(("failed to open " + p->string()).c_str()));
    struct stat st{};
    // Opening a directory for reading succeeds on Linux, so it has to be caught here. No
    // FileHandle owns the descriptor yet, which is why it is closed by hand.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      return std::unexpected("failed to open " + p->string() + ": is a directory");
    }
    // From here the handle owns the descriptor, and the answer is the id the page passes to later
    // commands.
    return Answer(table.add(std::make_shared<FileHandle>(fd)));
  }
  if (command == "truncate") {
    auto p = fs_scoped_path(args, "path", cap, paths);
    if (!p) return std::unexpected(p.error());
    // Without a length the file is emptied. A length beyond the present size extends it with zero
    // bytes.
    auto len = count_arg(args, "len", 0);
    if (!len) return std::unexpected(len.error());
    if (::truncate(p->c_str(), static_cast<off_t>(*len)) != 0)
      return std::unexpected(errno_text(("failed to truncate " + p->string()).c_str()));
    return Answer(nullptr);
  }
  if (command == "read_text_file_lines") {
    auto p = fs_scoped_path(args, "path", cap, paths);
    if (!p) return std::unexpected(p.error());
    auto reader = std::make_shared<LineReader>();
    reader->in.open(*p, std::ios::binary);
    if (!reader->in) return std::unexpected("failed to open " + p->string());
    return Answer(table.add(std::move(reader)));
  }
  // Runs for unknown command names too; the id is then simply not used.
  auto rid = rid_arg(args);
  if (command == "read_text_file_lines_next") {
    auto reader = table.get<LineReader>(rid);
    if (!reader) return std::unexpected(invalid_rid(rid));
    std::string line;
    // A line without an end must not grow without bound: it comes back in pieces.
    char c;
    bool any = false;
    // `any` tells an empty line from the end of the file. "a\r\n\nb" is answered as "a", "", "b"
    // and then null, so a last line without a line break is not lost.
    while (line.size() < kMaxChunk && reader->in.get(c)) {
      any = true;
      if (c == '\n') break;
      line += c;
    }
    if (!any) {
      // The end closes the handle by itself; after the null answer the id is no longer valid.
      table.close(rid);
      return Answer(nullptr);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return Answer(line);
  }
  if (command == "read" || command == "write" || command == "seek" || command == "fstat" || command == "ftruncate") {
    auto file = table.get<FileHandle>(rid);
    if (!file) return std::unexpected(invalid_rid(rid));
    if (command == "read") {
      auto len = count_arg(args, "len", 64 * 1024);
      if (!len) return std::unexpected(len.error());
      // A request above kMaxChunk is cut to it and not refused, so a page must go by the size of
      // the answer and not by the length it asked for.
      std::string buf(std::min<std::uint64_t>(*len, kMaxChunk), '\0');
      ssize_t n;
      do n = ::read(file->fd, buf.data(), buf.size());
      while (n < 0 && errno == EINTR);
      if (n < 0) return std::unexpected(errno_text("failed to read"));
      // At the end of the file `n` is 0 and the page gets an empty byte answer, not an error.
      buf.resize(static_cast<std::size_t>(n));
      return bytes_answer(buf);
    }
    if (command == "write") {
      auto data = bytes_from_json(args.contains("data") ? &args["data"] : nullptr, "data");
      if (!data) return std::unexpected(data.error());
      std::size_t done = 0;
      // One write may take only part of the data, so the loop goes on from `done`. If a later
      // round fails, the earlier parts stay in the file and the error does not say how many bytes
      // they were.
      while (done < data->size()) {
        ssize_t n = ::write(file->fd, data->data() + done, data->size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno_text("failed to write"));
        done += static_cast<std::size_t>(n);
      }
      return Answer(done);
    }
    if (command == "seek") {
      if (!args.contains("offset") || !args["offset"].is_number_integer())
        return std::unexpected(std::string("missing or invalid `offset`"));
      int whence = 0;
      if (args.contains("whence") && args["whence"].is_number_integer()) whence = args["whence"].get<int>();
      static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
      if (whence < 0 || whence > 2) return std::unexpected(std::string("`whence` must be 0 (start), 1 (current) or 2 (end)"));
      // Offsets may be negative, and the answer counts from the start: -10 with whence 2 in a 100
      // byte file gives 90. A position before the start fails, while one past the end is allowed.
      off_t at = ::lseek(file->fd, static_cast<off_t>(args["offset"].get<std::int64_t>()), kWhence[whence]);
      if (at < 0) return std::unexpected(errno_text("failed to seek"));
      return Answer(static_cast<std::uint64_t>(at));
    }
    if (command == "fstat") {
      struct stat st{};
      if (::fstat(file->fd, &st) != 0) return std::unexpected(errno_text("failed to get metadata"));
      return stat_info(st);
    }
    // Only "ftruncate" is left here. It does not move the file position, so after shrinking the
    // file a page may need to seek before it writes again.
    auto len = count_arg(args, "len", 0);
    if (!len) return std::unexpected(len.error());
    if (::ftruncate(file->fd, static_cast<off_t>(*len)) != 0) return std::unexpected(errno_text("failed to truncate"));
    return Answer(nullptr);
  }
  *known = false;
  return Answer(nullptr);
}

}  // namespace corvane::shell::plugins
