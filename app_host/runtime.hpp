#pragma once
// The asynchronous task runtime: a few worker threads for command tasks and a separate pool for
// blocking work (HTTP, audio devices, web pages). Created on first use, lives for the process.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

namespace corvane::app_host {

class Runtime {
 public:
  static Runtime& instance();

  // Runs `task` on a worker thread.
  void spawn(std::function<void()> task);
  // Runs `job` on the blocking pool.
  void spawn_blocking(std::function<void()> job);
  std::uint64_t next_task_id() { return next_id_++; }

  boost::asio::io_context& io() { return io_; }

 private:
  Runtime();
  ~Runtime();
  boost::asio::io_context io_;
  std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  boost::asio::thread_pool workers_;
  boost::asio::thread_pool blocking_;
  std::atomic<std::uint64_t> next_id_{1};
};

}  // namespace corvane::app_host
