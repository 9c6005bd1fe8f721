// Run-time binding of an interface library: the library is opened by its
// full path (beside the bridge library, never through the search path) and
// every entry point of a table is looked up by name.  A missing name prints
// "<short name> not found" on the standard output and leaves the binding
// unusable; the library stays loaded until Unload.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace prismol {

struct BoundName {
  const char* symbol;     // exported name
  const char* shortName;  // printed when it is missing
};

class LibraryBinding {
 public:
  LibraryBinding() = default;
  ~LibraryBinding();  // unloads
  LibraryBinding(const LibraryBinding&) = delete;
  LibraryBinding& operator=(const LibraryBinding&) = delete;

  // Opens `path` and binds `names` in order.  False when the library cannot
  // be opened (nothing printed) or a name is missing (one line per name).
  bool Bind(const std::string& path, std::span<const BoundName> names);

  bool Opened() const noexcept { return module_ != nullptr; }
  bool Complete() const noexcept { return complete_; }
  // The entry point of names[index], null when it was not found.
  void* Entry(std::size_t index) const noexcept {
    return index < entries_.size() ? entries_[index] : nullptr;
  }

  // Closes the library; every entry point is forgotten.
  void Unload() noexcept;
  // Forgets the library without closing it (a process that ends while a
  // thread may still be inside it).
  void Abandon() noexcept;

 private:
  void* module_ = nullptr;
  bool complete_ = false;
  std::vector<void*> entries_;
};

// The path of the interface library `windowsName` ("hx2040.dll") beside the
// bridge library.
std::string InterfaceLibraryPath(const char* windowsName);

}  // namespace prismol
