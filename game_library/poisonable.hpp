#pragma once
// A value behind one mutex that becomes unusable ("poisoned") when an exception escapes while the
// lock is held, so later callers answer an error text instead of working on half-updated state.
#include <exception>
#include <mutex>

namespace corvane::game_library {

template <class T>
class Poisonable {
 public:
  class Guard {
   public:
    explicit operator bool() const { return !owner_->poisoned_; }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_at_entry_) owner_->poisoned_ = true;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    friend class Poisonable;
    explicit Guard(Poisonable* owner)
        : owner_(owner), lock_(owner->mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}
    Poisonable* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  // Check the guard before use: false means the value is poisoned.
  Guard lock() { return Guard(this); }

 private:
  std::mutex mutex_;
  T value_{};
  bool poisoned_ = false;
};

}  // namespace corvane::game_library
