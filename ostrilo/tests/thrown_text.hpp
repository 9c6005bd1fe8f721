// The narrow text that an engine operation throws (empty when it throws
// nothing, "<other>" for an exception of another type).
#pragma once

#include <string>

namespace ostrilo::testing {

template <class Operation>
std::string ThrownText(Operation&& operation) {
  try {
    operation();
  } catch (const char* text) {
    return text;
  } catch (...) {
    return "<other>";
  }
  return "";
}

}  // namespace ostrilo::testing
