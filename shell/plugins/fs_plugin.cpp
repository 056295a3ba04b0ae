#include "shell/plugins/fs_plugin.hpp"

#include <chrono>
#include <fstream>
#include <iterator>

namespace corvane::shell::plugins {

namespace fs = std::filesystem;
using Result = std::expected<Answer, std::string>;

namespace {

std::expected<std::string, std::string> text_arg(const Json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_string())
    return std::unexpected(std::string("missing or invalid `") + key + "`");
  return args[key].get<std::string>();
}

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

Answer file_info(const fs::path& p, bool follow, std::error_code& ec) {
  auto st = follow ? fs::status(p, ec) : fs::symlink_status(p, ec);
  if (ec) return nullptr;
  Answer info;
  info["isFile"] = fs::is_regular_file(st);
  info["isDirectory"] = fs::is_directory(st);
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
  ec.clear();
  return info;
}

Result read_bytes(const fs::path& p, std::string* out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::unexpected("failed to open " + p.string());
  out->assign(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) return std::unexpected("failed to read " + p.string());
  return Answer(nullptr);
}

Result write_bytes(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected("failed to open " + p.string() + " for writing");
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) return std::unexpected("failed to write " + p.string());
  return Answer(nullptr);
}

}  // namespace

Result fs_command(std::string_view command, const Json& args, const Capability& cap, const AppPaths& paths,
                  bool* known) {
  *known = true;
  Scoped scope{cap, paths, cap.fs_scope};
  if (command == "read_file")
    scope.patterns.insert(scope.patterns.end(), cap.fs_read_file_scope.begin(), cap.fs_read_file_scope.end());

  std::error_code ec;
  if (command == "exists") {
    auto p = scope.path(args, "path");
    if (!p) return std::unexpected(p.error());
    return Answer(fs::exists(*p, ec));
  }
  if (command == "read_file" || command == "read_text_file") {
    auto p = scope.path(args, "path");
    if (!p) return std::unexpected(p.error());
    std::string data;
    if (auto r = read_bytes(*p, &data); !r) return r;
    if (command == "read_text_file") return Answer(data);
    Answer bytes = Answer::array();
    for (unsigned char c : data) bytes.push_back(c);
    return bytes;
  }
  if (command == "write_file" || command == "write_text_file") {
    auto p = scope.path(args, "path");
    if (!p) return std::unexpected(p.error());
    std::string data;
    const Json* d = args.contains("data") ? &args["data"] : nullptr;
    if (command == "write_text_file") {
      if (!d || !d->is_string()) return std::unexpected(std::string("missing or invalid `data`"));
      data = d->get<std::string>();
    } else {
      if (!d || !d->is_array()) return std::unexpected(std::string("missing or invalid `data`"));
      data.reserve(d->size());
      for (const auto& b : *d) {
        bool byte = b.is_number_unsigned() ? b.get<std::uint64_t>() <= 255
                                           : b.is_number_integer() && b.get<std::int64_t>() >= 0 && b.get<std::int64_t>() <= 255;
        if (!byte) return std::unexpected(std::string("`data` must hold bytes 0..255"));
        data += static_cast<char>(b.get<std::int64_t>());
      }
    }
    return write_bytes(*p, data);
  }
  if (command == "mkdir") {
    auto p = scope.path(args, "path");
    if (!p) return std::unexpected(p.error());
    if (flag_arg(args, "recursive")) fs::create_directories(*p, ec);
    else fs::create_directory(*p, ec);
    if (ec) return std::unexpected(io_error("failed to create directory", *p, ec));
    return Answer(nullptr);
  }
  if (command == "remove") {
    auto p = scope.path(args, "path");
    if (!p) return std::unexpected(p.error());
    if (flag_arg(args, "recursive")) fs::remove_all(*p, ec);
    else if (!fs::remove(*p, ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (ec) return std::unexpected(io_error("failed to remove", *p, ec));
    return Answer(nullptr);
  }
  if (command == "rename" || command == "copy_file") {
    const char* from_key = command == "rename" ? "oldPath" : "fromPath";
    const char* to_key = command == "rename" ? "newPath" : "toPath";
    auto from = scope.path(args, from_key);
    if (!from) return std::unexpected(from.error());
    auto to = scope.path(args, to_key);
    if (!to) return std::unexpected(to.error());
    if (command == "rename") fs::rename(*from, *to, ec);
    else fs::copy_file(*from, *to, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(io_error(command == "rename" ? "failed to rename" : "failed to copy", *from, ec));
    return Answer(nullptr);
  }
  if (command == "read_dir") {
    auto p = scope.path(args, "path");
    if (!p) return std::unexpected(p.error());
    Answer list = Answer::array();
    for (fs::directory_iterator it(*p, ec), end; !ec && it != end; it.increment(ec)) {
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
