/*
 * Starts a program with pipes on its stdin and stdout and exchanges one JSON line per request and
 * reply. The constructor spawns the child and wraps the pipe ends; call() then needs running() to
 * be true, since it uses both streams unchecked. Destruction ends the child by closing its input
 * first.
 */
#pragma once
// Drives a p2p_peer process over its standard input and output.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/json.hpp"

extern char** environ;

namespace corvane::transfer::testing {

class PeerProcess {
 public:
  // `env` entries ("NAME=value") are added to this process's environment.
  PeerProcess(const std::string& program, const std::vector<std::string>& env) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // The child must not hold the parent's pipe ends: with its own copy of the write end open, it
    // would never see end of input.
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<std::string> envs(env);
    // The caller's entries come first, so a lookup that takes the first match prefers them over
    // inherited ones.
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& s : envs) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string prog = program;
    char* argv[] = {prog.data(), nullptr};
    if (posix_spawn(&pid_, prog.c_str(), &fa, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }
  ~PeerProcess() {
    // Closing its stdin tells the peer to finish; it gets 300 waits of 10 ms, about 3 s, before
    // SIGKILL.
    if (to_) std::fclose(to_);
    if (pid_ > 0) {
      int status = 0;
      for (int i = 0; i < 300; ++i) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        ::usleep(10'000);
      }
      if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
    }
    if (from_) std::fclose(from_);
  }
  bool running() const { return pid_ > 0 && to_ && from_; }
  pid_t pid() const { return pid_; }

  struct Reply {
    bool ok = false;
    std::string text;
    Json json() const { return ok ? Json::parse(text) : Json(); }
  };
  Reply call(const std::string& cmd, const Json& args) {
    std::string line = Json({{"cmd", cmd}, {"args", args}}).dump() + "\n";
    std::fputs(line.c_str(), to_);
    std::fflush(to_);
    std::string got;
    char buf[4096];
    // A reply longer than 4095 characters arrives in several pieces, joined until the newline.
    while (std::fgets(buf, sizeof buf, from_)) {
      got += buf;
      if (!got.empty() && got.back() == '\n') break;
    }
    if (got.empty()) return {false, "<peer gone>"};
    Json j = Json::parse(got);
    return {j["ok"].get<bool>(), j["answer"].get<std::string>()};
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

}  // namespace corvane::transfer::testing
