// The timing table: every fixed delay and time-out of a library, by name.
//
// Each library lists its delays and time-outs as Timing constants with the
// documented defaults, e.g.
//
//   inline constexpr platform::Timing kResponseTimeout{"hx2040", "responseTimeout", 1000};
//   ... event.Wait(kResponseTimeout.Ms()) ...
//
// The overrides live once per process in the platform's shared library, so
// they reach every library however it was loaded:
//
// - the environment variable SYSTEM_TIMING, read once when first needed:
//   items separated by ';', each either "scale=<factor>" (a decimal factor
//   applied to every default) or "<library>.<name>=<ms>" (that entry's value,
//   not scaled); malformed items are skipped with one notice each;
// - SetTimingOverrides (C: platform_timing_override), for tests: the same
//   syntax, laid over the environment's settings.
//
// A value of kInfinite ("without limit") is never scaled: it stays without
// limit under any scale.  A scaled default that is not 0 stays at least 1 ms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

class Timing {
 public:
  // library: the library's timing name ("hx2040"); name: the entry's name;
  // both are [A-Za-z0-9_]+ and compared exactly.
  constexpr Timing(const char* library, const char* name, std::uint32_t defaultMs) noexcept
      : library_(library), name_(name), default_(defaultMs) {}

  // The value in effect: an explicit override (test setter before the
  // environment), else the default times the scale in effect (the setter's
  // scale before the environment's), kInfinite unchanged.
  std::uint32_t Ms() const noexcept;

  constexpr const char* Library() const noexcept { return library_; }
  constexpr const char* Name() const noexcept { return name_; }
  constexpr std::uint32_t DefaultMs() const noexcept { return default_; }

 private:
  const char* library_;
  const char* name_;
  std::uint32_t default_;
};

// Replaces the test setter's overrides with `settings` (syntax as
// SYSTEM_TIMING; empty removes them, leaving the environment's).  False
// with last error kInvalidParameter, changing nothing, when an item is
// malformed.
bool SetTimingOverrides(std::string_view settings) noexcept;

}  // namespace platform
