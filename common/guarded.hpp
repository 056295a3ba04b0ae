#pragma once
// Process-wide state behind one mutex that becomes poisoned when an operation on it throws, so
// that later callers get an error text instead of working on half-changed state.
#include <exception>
#include <expected>
#include <mutex>
#include <type_traits>
#include <utility>

namespace corvane::common {

struct Poisoned {};

template <class T>
class Guarded {
 public:
  template <class... A>
  explicit Guarded(A&&... a) : value_(std::forward<A>(a)...) {}

  // Runs fn(T&) with the lock held. Answers Poisoned when the state is poisoned; an exception
  // thrown by fn poisons the state and is answered as Poisoned as well.
  template <class F>
  auto with(F&& fn) -> std::expected<std::invoke_result_t<F, T&>, Poisoned> {
    using R = std::invoke_result_t<F, T&>;
    std::lock_guard lock(mu_);
    if (poisoned_) return std::unexpected(Poisoned{});
    try {
      if constexpr (std::is_void_v<R>) {
        fn(value_);
        return {};
      } else {
        return fn(value_);
      }
    } catch (...) {
      poisoned_ = true;
      return std::unexpected(Poisoned{});
    }
  }

  // Replaces the state with a fresh one and clears the poison.
  template <class... A>
  void reset(A&&... a) {
    std::lock_guard lock(mu_);
    value_ = T(std::forward<A>(a)...);
    poisoned_ = false;
  }

  bool poisoned() {
    std::lock_guard lock(mu_);
    return poisoned_;
  }

 private:
  std::mutex mu_;
  bool poisoned_ = false;
  T value_;
};

}  // namespace corvane::common
