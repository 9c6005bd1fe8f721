// What the library's load-time initialisation builds for the native
// methods: the shared list (null when it could not be mapped) and the
// lifecycle of the process's instances.
#pragma once

namespace prismol {

class SpectrometerList;
class Lifecycle;

struct BridgeObjects {
  SpectrometerList* list = nullptr;
  Lifecycle* lifecycle = nullptr;
};

// The process's objects; their members stay null until the library is
// loaded (and when the shared list could not be set up).
BridgeObjects& Bridge() noexcept;

}  // namespace prismol
