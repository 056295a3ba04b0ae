/*
 * Finds the entry for a call's command name and runs its body on one of three kinds of thread: the
 * one that delivered the call, the blocking pool, or a runtime worker that may pass the job on to
 * the pool. Whatever the path, the outcome ends in respond_to_invoke, which picks the callback.
 * Work that outlives dispatch takes over the call and keeps raw pointers into the index. The index
 * has no lock, so registration has to be finished before the first dispatch.
 */
#include "app_host/dispatcher.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <memory>

#include "app_host/runtime.hpp"
#include "shell/answer_bodies.hpp"

namespace corvane::app_host {

void CommandIndex::add_sync(std::string name, SyncCommand cmd, SyncOn on) {
  // Assignment means that a second registration under the same name replaces the first.
  entries_[std::move(name)] = Entry{std::move(cmd), on, {}, {}, RunsOn::InTask, {}};
}

void CommandIndex::add_sync_in_turn(std::string name, std::string turn_key, SyncCommand cmd) {
  Entry e{std::move(cmd), SyncOn::Worker, std::move(turn_key), {}, RunsOn::InTask, {}};
  entries_[std::move(name)] = std::move(e);
}

void TurnQueues::run(const std::string& key, std::function<void()> job) {
  bool first;
  {
    std::lock_guard lock(mu_);
    // `fresh` is true only when the key was absent, which means no drain is active for it, so a
    // key has at most one drain. With A and then B under one key, A creates the queue and starts
    // the drain; B is only appended and runs in the same drain after A.
    auto [it, fresh] = queues_.try_emplace(key);
    it->second.push_back(std::move(job));
    first = fresh;
  }
  if (first) spawn_([this, key] { drain(key); });
}

void TurnQueues::drain(const std::string& key) {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(mu_);
      // The job is copied and its original stays at the front while it runs. That keeps the key in
      // the map, so a run() arriving meanwhile appends instead of starting a second drain. The
      // lock is released before the job starts, so other callers can queue during it.
      job = queues_.find(key)->second.front();
    }
    try {
      job();
    } catch (...) {
      // A job answers its own failures; the ones after it still run.
    }
    // Removing the finished job, testing for empty and erasing the key happen under one lock. A
    // job added before this is found by the next round; one added after the erase sees a fresh key
    // and starts its own drain.
    std::lock_guard lock(mu_);
    auto it = queues_.find(key);
    it->second.pop_front();
    if (it->second.empty()) {
      queues_.erase(it);
      return;
    }
  }
}

namespace {
TurnQueues& command_turns() {
  // Never destroyed: a pool thread may still be draining while static destructors run.
  static auto* turns = new TurnQueues([](std::function<void()> job) { Runtime::instance().spawn_blocking(std::move(job)); });
  return *turns;
}
}  // namespace

void CommandIndex::add_async(std::string name, RunsOn where, std::string join_failure, AsyncCommand cmd) {
  // The empty `sync` is what makes dispatch fall through to its asynchronous path.
  entries_[std::move(name)] = Entry{{}, SyncOn::Caller, {}, std::move(cmd), where, std::move(join_failure)};
}

std::string join_failure_description(std::uint64_t task_id, const std::exception_ptr& error) {
  std::string head = "task " + std::to_string(task_id);
  if (!error) return head + " was cancelled";
  try {
    // Rethrowing is the way to learn the type behind an exception_ptr; strings and C strings
    // thrown directly keep their text as well.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return head + " panicked with message " + args::quoted(e.what());
  } catch (const std::string& s) {
    return head + " panicked with message " + args::quoted(s);
  } catch (const char* s) {
    return head + " panicked with message " + args::quoted(s);
  } catch (...) {
    return head + " panicked";
  }
}

std::string dump_answer(const Answer& answer) {
  if (answer.is_binary()) {
    const auto& bytes = answer.get_binary();
    return byte_array_json(bytes.data(), bytes.size());
  }
  // Invalid UTF-8 in a string is written as the replacement character; the strict handler would
  // throw here.
  return answer.dump(-1, ' ', false, Answer::error_handler_t::replace);
}

void respond_to_invoke(const shell::Invocation& call, Outcome outcome) {
  // Raw bytes need a successful binary outcome, a caller that offers resolve_bytes, and at least
  // kLargeAnswerBytes. Smaller binaries, or callers without that callback, get the number array
  // from dump_answer.
  if (outcome && outcome->is_binary() && call.resolve_bytes &&
      outcome->get_binary().size() >= shell::kLargeAnswerBytes) {
    // Moved, not copied: tens of MiB of fresh memory cost more than the rest of the way.
    call.resolve_bytes(std::move(static_cast<std::vector<std::uint8_t>&>(outcome->get_binary())));
    return;
  }
  if (outcome) {
    std::string text;
    try {
      // Only the conversion is inside the try. If resolve itself throws, the call is not also
      // rejected, which would answer it twice.
      text = dump_answer(*outcome);
    } catch (const std::exception& e) {
      call.reject(e.what());
      return;
    }
    call.resolve(std::move(text));
  } else {
    call.reject(outcome.error());
  }
}

namespace {

bool ui_thread_check_enabled() {
#ifndef NDEBUG
  return true;
#else
  const char* v = std::getenv("CORVANE_UI_THREAD_CHECK");
  // Unset, empty and "0" leave the check off; other values turn it on.
  return v && *v && std::string_view(v) != "0";
#endif
}

Outcome run_sync(const SyncCommand& body, const shell::Invocation& call, const std::string& name) {
  CallContext ctx{call.app, call.window};
  args::Args a(name, call.args);
  try {
    return body(ctx, a);
  } catch (const std::exception& e) {
    // A synchronous body must never take the main thread down with it.
    return std::unexpected(std::string(e.what()));
  }
}

// Runs a job and turns a throw into the runtime's failure description after `prefix`.
Outcome run_guarded(const Job& job, std::uint64_t id, const std::string& prefix) {
  try {
    return job();
  } catch (...) {
    return std::unexpected(prefix + join_failure_description(id, std::current_exception()));
  }
}

}  // namespace

bool CommandIndex::dispatch(shell::Invocation& call) const {
  auto it = entries_.find(call.command);
  if (it == entries_.end()) return false;
  const Entry& entry = it->second;
  const std::string& name = it->first;

  if (entry.sync && entry.sync_on == SyncOn::Worker) {
    // dispatch returns before the job runs, so the call moves to the heap and the job shares it.
    // The body and name are pointed to, not copied, because map nodes keep their address when
    // other entries are added.
    auto pending = std::make_shared<shell::Invocation>(std::move(call));
    const SyncCommand* body = &entry.sync;
    const std::string* cmd_name = &name;
    auto job = [pending, body, cmd_name] { respond_to_invoke(*pending, run_sync(*body, *pending, *cmd_name)); };
    // Stays null when the command has no turn key, the arguments are not an object, or the value
    // is missing or null; such calls go straight to the pool.
    const Json* key = nullptr;
    if (!entry.turn_key.empty() && pending->args.is_object())
      if (auto it = pending->args.find(entry.turn_key); it != pending->args.end() && !it->is_null()) key = &*it;
    // The argument name is part of the queue key, so different commands with the same turn key
    // share a queue. The value is in JSON form: for bridgeId, the string "1" gives bridgeId="1"
    // and the number 1 gives bridgeId=1, which are separate queues.
    if (key) command_turns().run(entry.turn_key + "=" + key->dump(), std::move(job));
    else Runtime::instance().spawn_blocking(std::move(job));
    return true;
  }
  if (entry.sync) {
    const bool watch = ui_thread_check_enabled();
    const auto start = std::chrono::steady_clock::now();
    Outcome out = run_sync(entry.sync, call, name);
    if (watch) {
      // The cast drops fractions, so 50.9 ms counts as 50 and is not logged; 51 ms is. Only the
      // body is timed, not the answer.
      auto held = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      if (held > kUiThreadBudget)
        std::fprintf(stderr, "corvane: command `%s` held the UI thread for %lld ms\n", name.c_str(),
                     static_cast<long long>(held.count()));
    }
    respond_to_invoke(call, std::move(out));
    return true;
  }

  auto pending = std::make_shared<shell::Invocation>(std::move(call));
  const Entry* e = &entry;
  const std::string* cmd_name = &name;
  Runtime::instance().spawn([pending, e, cmd_name] {
    CallContext ctx{pending->app, pending->window};
    std::expected<Job, std::string> job;
    {
      args::Args a(*cmd_name, pending->args);
      // Taken before the body is called, so that a throw while reading arguments can be reported
      // with an id. That report carries no join_failure prefix.
      auto task_id = Runtime::instance().next_task_id();
      try {
        job = e->async(ctx, a);
      } catch (...) {
        respond_to_invoke(*pending, std::unexpected(join_failure_description(task_id, std::current_exception())));
        return;
      }
    }
    // The argument payload is no longer needed once the values are read.
    pending->args = Json();
    if (!job) {
      respond_to_invoke(*pending, std::unexpected(std::move(job.error())));
      return;
    }
    if (e->where == RunsOn::InTask) {
      auto id = Runtime::instance().next_task_id();
      respond_to_invoke(*pending, run_guarded(*job, id, ""));
      return;
    }
    // Shared, so that copying the std::function around the lambda does not copy the job and the
    // argument values it holds.
    auto shared_job = std::make_shared<Job>(std::move(*job));
    auto id = Runtime::instance().next_task_id();
    Runtime::instance().spawn_blocking([pending, shared_job, e, id] {
      respond_to_invoke(*pending, run_guarded(*shared_job, id, e->join_failure));
    });
  });
  return true;
}

}  // namespace corvane::app_host
