#pragma once
// A value behind a plain blocking mutex. A holder that leaves by an exception may have left the
// value half-changed, so that poisons it: every later lock ends the program.

#include <exception>
#include <mutex>
#include <string_view>
#include <utility>

namespace montaro::base {

// Ends the program as a fatal failure, after logging the reason.
[[noreturn]] void fatal_poisoned_lock(std::string_view what);

template <class T>
class Guarded {
 public:
  class Lock {
   public:
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    ~Lock() {
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    friend class Guarded;
    explicit Lock(Guarded& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {
      if (owner.poisoned_) fatal_poisoned_lock(owner.name_);
    }
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  template <class... Args>
  explicit Guarded(std::string_view name, Args&&... args)
      : name_(name), value_(std::forward<Args>(args)...) {}

  Lock lock() { return Lock(*this); }

 private:
  std::string_view name_;  // a literal, for the fatal message
  std::mutex mutex_;
  bool poisoned_ = false;  // written and read only under mutex_
  T value_;
};

}  // namespace montaro::base
