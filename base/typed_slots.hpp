#pragma once
// One object of each type, made on first use and kept as long as the owner: where a layer keeps
// the state it holds per application without the layers below knowing its type.

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace montaro::base {

class TypedSlots {
 public:
  // The same object on every call with the same type; T must be default-constructible. The
  // object guards itself: this lock is held only to find or make it.
  template <class T>
  T& get() {
    std::lock_guard lock(mutex_);
    std::shared_ptr<void>& slot = slots_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> slots_;
};

}  // namespace montaro::base
