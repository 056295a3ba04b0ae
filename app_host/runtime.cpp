/*
 * Runs tasks on two separate pools, so that long blocking jobs do not use up the threads that
 * serve the io_context.
 */
#include "app_host/runtime.hpp"

#include <algorithm>
#include <thread>

#include <boost/asio/post.hpp>

namespace corvane::app_host {
namespace {
// hardware_concurrency may return 0 when the count is unknown; the clamp then gives 2.
unsigned worker_count() { return std::clamp(std::thread::hardware_concurrency(), 2u, 4u); }
}  // namespace

Runtime& Runtime::instance() {
  // Never destroyed: detached tasks may still run while static destructors do.
  static Runtime* rt = new Runtime();
  return *rt;
}

Runtime::Runtime()
    : guard_(std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
          io_.get_executor())),
      workers_(worker_count()),
      blocking_(16) {
  for (unsigned i = 0; i < worker_count(); ++i) {
    // Each run() occupies one pool thread, so the loop posts as many as the pool has.
    boost::asio::post(workers_, [this] { io_.run(); });
  }
}

Runtime::~Runtime() {
  guard_.reset();
  io_.stop();
  workers_.join();
  blocking_.join();
}

void Runtime::spawn(std::function<void()> task) { boost::asio::post(io_, std::move(task)); }

void Runtime::spawn_blocking(std::function<void()> job) { boost::asio::post(blocking_, std::move(job)); }

}  // namespace corvane::app_host
