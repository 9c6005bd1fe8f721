// The engine's arrays as they arrive in its records: a pointer and a count.
#pragma once

#include <cstddef>
#include <span>

namespace ostrilo_bridge {

// The elements of a native array; a null array or a count below 1 is empty,
// so a malformed record is never read through a null pointer.
template <class T>
std::span<const T> Items(const T* items, int count) {
  if (items == nullptr || count <= 0) return {};
  return {items, static_cast<std::size_t>(count)};
}

}  // namespace ostrilo_bridge
