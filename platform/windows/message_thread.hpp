#pragma once
// A thread of its own with a Windows message loop: what a thread-wide hotkey and a low-level
// hook need, since Windows delivers both to the thread that registered them, and only while that
// thread reads its messages. What the loop sees is handed to the consumer through a queue, so the
// loop stays quick (a slow low-level hook is dropped by the system) and the consumer can be any
// thread.
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace corvane::platform::win {

template <class Event>
class EventQueue {
 public:
  void push(Event e) {
    {
      std::lock_guard l(mu_);
      items_.push_back(std::move(e));
    }
    cv_.notify_all();
  }
  void close() {
    {
      std::lock_guard l(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  // The next event; nullopt once closed.
  std::optional<Event> pop() {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return closed_ || !items_.empty(); });
    if (closed_) return std::nullopt;
    Event e = std::move(items_.front());
    items_.pop_front();
    return e;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Event> items_;
  bool closed_ = false;
};

class MessageLoopThread {
 public:
  struct Steps {
    // On the new thread before its loop; an error ends the thread and is answered by start().
    std::function<std::expected<void, std::string>()> setup;
    // Each message the loop reads; true when it was handled (not dispatched further).
    std::function<bool(const MSG&)> on_message;
    // On the thread after its loop, when setup succeeded.
    std::function<void()> teardown;
  };

  MessageLoopThread() = default;
  MessageLoopThread(const MessageLoopThread&) = delete;
  MessageLoopThread& operator=(const MessageLoopThread&) = delete;
  ~MessageLoopThread() {
    quit();
    if (thread_.joinable()) thread_.join();
  }

  std::expected<void, std::string> start(Steps steps) {
    std::promise<std::expected<void, std::string>> ready;
    auto answer = ready.get_future();
    thread_ = std::thread([this, steps = std::move(steps), &ready]() mutable {
      MSG msg;
      // The thread's queue exists from its first message call; quit() needs it.
      ::PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
      thread_id_ = ::GetCurrentThreadId();
      auto ok = steps.setup();
      bool started = ok.has_value();
      ready.set_value(std::move(ok));
      if (!started) return;
      while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (steps.on_message && steps.on_message(msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
      }
      if (steps.teardown) steps.teardown();
    });
    auto r = answer.get();
    if (!r) {
      thread_.join();
      thread_id_ = 0;
    }
    return r;
  }

  // Ends the loop; may be called from any thread, more than once.
  void quit() {
    if (DWORD id = thread_id_.exchange(0)) ::PostThreadMessageW(id, WM_QUIT, 0, 0);
  }

 private:
  std::thread thread_;
  std::atomic<DWORD> thread_id_{0};
};

}  // namespace corvane::platform::win
