// A log policy that writes nothing, for parsers run outside a library (the
// fuzz targets): the parsers take their log as a template parameter.
#pragma once

#include <cstdint>
#include <string_view>

namespace spectrometer::link {

struct SilentLog {
  static void DebugLog(std::int32_t, std::string_view) {}
  static void DebugLog(std::int32_t, const char*, std::int64_t) {}
  static void DebugLog(std::int32_t, const char*, std::int64_t, std::int64_t) {}
};

}  // namespace spectrometer::link
