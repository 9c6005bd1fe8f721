// A process-wide object of the platform's shared library that is never
// destroyed: threads still running at exit, and thread-exit clean-up that
// runs after the static destructors, may still use it.
#pragma once

#include <new>
#include <utility>

namespace platform::shared {

template <class T>
class ProcessGlobal {
 public:
  template <class... Args>
  explicit ProcessGlobal(Args&&... args) {
    ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
  }
  ProcessGlobal(const ProcessGlobal&) = delete;
  ProcessGlobal& operator=(const ProcessGlobal&) = delete;
  ~ProcessGlobal() = default;  // deliberately leaves the object alive

  T& operator*() noexcept { return *std::launder(reinterpret_cast<T*>(storage_)); }
  T* operator->() noexcept { return &**this; }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace platform::shared
