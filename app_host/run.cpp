/*
 * Assembles the shell from its plugins and callbacks, builds the application context on a separate
 * thread with a larger stack, and runs the shell with it. A context that cannot be built, or a
 * shell that fails to run, ends the process with code 101.
 */
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "app_host/app.hpp"
#include "config/app_context.hpp"
#include "shell/qt/qt_shell.hpp"

namespace corvane::app_host {

namespace {

struct ContextJob {
  // Still empty after the thread has ended means that the build threw.
  std::optional<shell::AppContext> context;
};

shell::AppContext build_app_context_thread() { return config::build_app_context(config::embedded_resources()); }

void* context_thread_main(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  // An exception leaving a thread's start function would terminate the process, so it is caught
  // here and shows up as an empty context.
  try {
    job->context = build_app_context_thread();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "building the application context failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "building the application context failed\n");
  }
  return nullptr;
}

// Builds the context on a thread of its own with an 8 MiB stack and waits for it.
shell::AppContext build_context_on_thread() {
  // Can live on this stack because the join below comes before the return; the join also makes the
  // thread's write visible without a lock.
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, &context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // pthread functions return the error code and do not set errno, hence strerror(rc).
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::exit(101);
  }
  // Linux allows 15 characters in a thread name, which this one uses up; a longer name would be
  // refused.
  pthread_setname_np(thread, "gen-app-context");
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "the generated application context failed during its creation\n");
    std::exit(101);
  }
  return std::move(*job.context);
}

}  // namespace

void run() {
  shell::qt::Builder builder;
  builder.plugin(shell::qt::opener(true))
      .plugin(shell::qt::fs())
      .plugin(shell::qt::shell_open())
      .plugin(shell::qt::dialog())
      .plugin(shell::qt::notification())
      .plugin(shell::qt::global_shortcut());
  builder.setup(&on_app_setup);
  builder.on_window_event(&on_window_event);
  builder.invoke_handler(&invoke_entry);
  shell::AppContext context = build_context_on_thread();
  auto result = builder.run(std::move(context));
  if (!result) {
    std::fprintf(stderr, "error while running the application: %s\n", result.error().c_str());
    std::exit(101);
  }
  // A zero result returns to the caller normally; other codes become the process's exit code.
  if (*result != 0) std::exit(*result);
}

}  // namespace corvane::app_host
