#pragma once
// The command dispatcher: matches a command name, reads its arguments, runs its body and answers
// once with the JSON form of the result or one error text.
#include <expected>
#include <chrono>
#include <cstdint>
#include <functional>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "common/args.hpp"
#include "common/json.hpp"
#include "shell/invoke.hpp"

namespace corvane::app_host {

using Outcome = std::expected<Answer, std::string>;
// A blocking or in-task body with its arguments already read.
using Job = std::function<Outcome()>;

struct CallContext {
  shell::AppHandle app;
  shell::WindowHandle window;
};

// Synchronous command: reads its arguments and runs its body on the calling thread.
using SyncCommand = std::function<Outcome(const CallContext&, const args::Args&)>;
// Asynchronous command: on a worker thread, reads its arguments and yields the job to run.
using AsyncCommand = std::function<std::expected<Job, std::string>(const CallContext&, const args::Args&)>;

enum class RunsOn { Blocking, InTask };

// Where a synchronous body runs: on the thread that delivered the call (the UI thread), or on the
// blocking pool for a body that waits on something outside (another program's windows); the page
// sees the same answers either way.
enum class SyncOn { Caller, Worker };

// A synchronous body that holds the delivering thread longer than this is logged in debug builds
// (and whenever CORVANE_UI_THREAD_CHECK is set).
inline constexpr std::chrono::milliseconds kUiThreadBudget{50};

class CommandIndex {
 public:
  void add_sync(std::string name, SyncCommand cmd, SyncOn on = SyncOn::Caller);
  // A synchronous body on the blocking pool that waits its turn: calls that give the same value
  // of the argument `turn_key` (one bridge's window commands: its bridgeId) run one after another
  // in the order they arrived, so their answers come in that order too; other values, and calls
  // without the argument, run beside them.
  void add_sync_in_turn(std::string name, std::string turn_key, SyncCommand cmd);
  // `join_failure` prefixes the runtime's description when a blocking job cannot be awaited.
  void add_async(std::string name, RunsOn where, std::string join_failure, AsyncCommand cmd);

  bool contains(std::string_view name) const { return entries_.find(name) != entries_.end(); }
  std::size_t size() const { return entries_.size(); }

  // Takes the call if the name is known; false leaves it to the shell.
  bool dispatch(shell::Invocation& call) const;

 private:
  struct Entry {
    SyncCommand sync;
    SyncOn sync_on = SyncOn::Caller;
    std::string turn_key;
    AsyncCommand async;
    RunsOn where = RunsOn::InTask;
    std::string join_failure;
  };
  std::map<std::string, Entry, std::less<>> entries_;
};

// Jobs that share a key run one after another, in the order given, each on a thread `spawn`
// hands it to; jobs of different keys run side by side. No thread waits for its turn.
class TurnQueues {
 public:
  using Spawn = std::function<void(std::function<void()>)>;
  explicit TurnQueues(Spawn spawn) : spawn_(std::move(spawn)) {}
  void run(const std::string& key, std::function<void()> job);

 private:
  void drain(const std::string& key);
  Spawn spawn_;
  std::mutex mu_;
  // The job running first, then those waiting; a key is here only while one of its jobs runs.
  std::map<std::string, std::deque<std::function<void()>>, std::less<>> queues_;
};

// The runtime's description of a job that ended without an outcome:
// "task 7 panicked with message \"boom\"", "task 7 panicked", "task 7 was cancelled".
std::string join_failure_description(std::uint64_t task_id, const std::exception_ptr& error);

// The JSON text of an answer. A binary answer (a list of bytes) is written as an array of numbers.
std::string dump_answer(const Answer& answer);
using corvane::byte_array_json;

// Answers a call with a body's outcome through its callbacks.
void respond_to_invoke(const shell::Invocation& call, Outcome outcome);

// Helpers for wrappers: the JSON form of common result types.
inline Outcome answer_null() { return Answer(nullptr); }

// The full index of the host's commands.
const CommandIndex& command_index();
// The dispatcher's entry for the shell.
bool invoke_handler(shell::Invocation& call);

}  // namespace corvane::app_host
