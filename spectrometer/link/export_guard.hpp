// The checks an exported per-device function of a spectrometer library makes
// before it forwards to the device, in one form for both libraries.
//
// `Answers` is the library's table: `Manager()` (a pointer or shared pointer
// to its device manager, null when there is none), the results for no
// manager (`kNoManager`), a null pointer argument (`kNullArgument`) and an
// unknown handle (`kUnknownHandle`), and `Failed(what)`, the result when an
// exception arrives (`what` is its text, or null for one that is no
// std::exception).
#pragma once

#include <exception>

namespace spectrometer::link {

// Whether any of the pointers is null.
constexpr bool AnyNull() noexcept { return false; }
template <class P, class... Rest>
constexpr bool AnyNull(P* first, Rest*... rest) noexcept {
  return first == nullptr || AnyNull(rest...);
}

// The manager, the pointers, the device of `handle`, then `operation` on it;
// no exception leaves.
template <class Answers, class Operation, class... Pointers>
int OnDevice(int handle, Operation operation, Pointers*... pointers) noexcept {
  try {
    const auto manager = Answers::Manager();
    if (!manager) return Answers::kNoManager;
    if (AnyNull(pointers...)) return Answers::kNullArgument;
    const auto device = manager->FindDevice(handle);
    if (!device) return Answers::kUnknownHandle;
    return operation(*device);
  } catch (const std::exception& e) {
    return Answers::Failed(e.what());
  } catch (...) {
    return Answers::Failed(nullptr);
  }
}

}  // namespace spectrometer::link
