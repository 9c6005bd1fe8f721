// The timing table's values, from the overrides of the platform's shared
// library.
#include "platform/timing.hpp"

#include <string>

#include "platform/process_state.hpp"

namespace platform {

std::uint32_t Timing::Ms() const noexcept { return platform_timing_ms(library_, name_, default_); }

bool SetTimingOverrides(std::string_view settings) noexcept {
  try {
    const std::string text(settings);
    return platform_timing_override(text.c_str()) != 0;
  } catch (...) {
    return false;
  }
}

}  // namespace platform
