/*
 * Gives the transfer tests scratch folders, whole-file reads and writes, temporary environment
 * changes and a blocking way to run a host command. The two scope classes undo their effect on
 * destruction, while call() turns the host's callbacks into one returned value.
 */
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include "app_host/dispatcher.hpp"

namespace corvane::transfer::testing {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "cv-transfer-XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in place, so it needs a writable string.
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // Owner rights are restored first so that a folder a test made read-only can still be emptied.
    // Errors go into ec because a destructor must not throw.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& s) const { return path_ / s; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary) << data;
}

// A file that cannot be opened reads as an empty string.
inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied at once, as a later setenv may invalidate the pointer.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

struct Answered {
  bool ok = false;
  std::string text;
};

// One call through the host's command index, waiting for its answer.
inline Answered call(const std::string& cmd, const Json& args) {
  // Both callbacks share ownership, so a late answer after the 120 s timeout still finds a live
  // promise.
  auto promise = std::make_shared<std::promise<Answered>>();
  auto fut = promise->get_future();
  shell::Invocation inv;
  inv.command = cmd;
  inv.args = args;
  inv.resolve = [promise](std::string json) { promise->set_value({true, std::move(json)}); };
  inv.reject = [promise](std::string err) { promise->set_value({false, std::move(err)}); };
  if (!app_host::invoke_handler(inv)) return {false, "<not handled>"};
  if (fut.wait_for(std::chrono::seconds(120)) != std::future_status::ready) return {false, "<no answer>"};
  return fut.get();
}

}  // namespace corvane::transfer::testing
