// Timing overrides of the whole process: SYSTEM_TIMING, read once, and the
// test setter's settings laid over it.
#include <unistd.h>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process_state.hpp"
#include "platform/shared/process_global.hpp"

namespace {

using platform::shared::ProcessGlobal;

constexpr uint32_t kInvalidParameter = 87;
constexpr uint32_t kNotEnoughMemory = 8;
constexpr uint32_t kNoLimit = 0xFFFFFFFFu;
constexpr char kEnvironmentName[] = "SYSTEM_TIMING";
constexpr std::string_view kScaleKey = "scale";

struct Settings {
  std::optional<double> scale;
  std::map<std::string, uint32_t, std::less<>> values;  // "<library>.<name>" -> ms
};

struct Overrides {
  // The mutex guards `test` and all reads. `environment` is filled once under `environmentRead`
  // before any reader takes the lock, and is not changed after that.
  std::mutex mutex;
  std::once_flag environmentRead;
  Settings environment;
  Settings test;
};

Overrides& TheOverrides() {
  // ProcessGlobal never destroys the object, so timing calls made during process exit still find
  // it.
  static ProcessGlobal<Overrides> overrides;
  return *overrides;
}

bool IsNamePart(std::string_view part) {
  if (part.empty()) return false;
  for (char c : part) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A decimal factor "12", "0.01", ".5" (no exponent, no sign), parsed
// without the process locale.
std::optional<double> ParseFactor(std::string_view text) {
  // Examples: ".5" gives 0.5; "1.2.3" fails at the second point; "." fails because it has no
  // digits. A run of digits long enough to overflow to infinity is rejected by the isfinite check.
  if (text.empty()) return std::nullopt;
  double whole = 0;
  double fraction = 0;
  double weight = 1;
  bool point = false;
  bool digits = false;
  for (char c : text) {
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      digits = true;
      if (point) {
        weight /= 10;
        fraction += (c - '0') * weight;
      } else {
        whole = whole * 10 + (c - '0');
      }
    } else {
      return std::nullopt;
    }
  }
  if (!digits) return std::nullopt;
  const double value = whole + fraction;
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<uint32_t> ParseMs(std::string_view text) {
  // More than 10 digits are rejected before accumulating, so the 64-bit sum cannot overflow.
  // 4294967295 itself is accepted and equals kNoLimit.
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > kNoLimit) return std::nullopt;
  return static_cast<uint32_t>(value);
}

// Parses one item into `into`; false when malformed.
bool ParseItem(std::string_view item, Settings& into) {
  const std::size_t equals = item.find('=');
  if (equals == std::string_view::npos) return false;
  const std::string_view key = Trim(item.substr(0, equals));
  const std::string_view value = Trim(item.substr(equals + 1));
  // Any key other than "scale" must be "<library>.<name>" with letters, digits or '_' on each side
  // of the first dot. So "a.b.c" fails, because "b.c" contains a dot.
  if (key == kScaleKey) {
    const std::optional<double> factor = ParseFactor(value);
    if (!factor) return false;
    into.scale = factor;
    return true;
  }
  const std::size_t dot = key.find('.');
  if (dot == std::string_view::npos || !IsNamePart(key.substr(0, dot)) ||
      !IsNamePart(key.substr(dot + 1))) {
    return false;
  }
  const std::optional<uint32_t> ms = ParseMs(value);
  if (!ms) return false;
  // A later item with the same key replaces an earlier one.
  into.values.insert_or_assign(std::string(key), *ms);
  return true;
}

// Calls `onItem` for each non-empty item of a ';'-separated text.
template <class OnItem>
void ForEachItem(std::string_view text, OnItem onItem) {
  while (!text.empty()) {
    const std::size_t end = text.find(';');
    // Items are trimmed, and empty items such as those in ";;" are skipped.
    const std::string_view item = Trim(text.substr(0, end));
    if (!item.empty()) onItem(item);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// One stderr line per malformed item of the environment (the notice format
// of the static layer, which this library cannot link).
void ReportSkipped(std::string_view item) {
  std::string line = "platform: ";
  line += kEnvironmentName;
  line += ": item skipped: ";
  // Newlines are replaced so that each skipped item stays on one stderr line.
  for (char c : item) line += (c == '\n') ? '?' : c;
  line += '\n';
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

void ReadEnvironment(Overrides& overrides) {
  const char* text = std::getenv(kEnvironmentName);
  if (text == nullptr) return;
  ForEachItem(text, [&](std::string_view item) {
    // A malformed item is reported and skipped; the other items still take effect.
    if (!ParseItem(item, overrides.environment)) ReportSkipped(item);
  });
}

uint32_t Scaled(uint32_t defaultMs, double scale) {
  // 0 and kNoLimit are never scaled. Example: 500 ms at scale 0.01 gives 5; 10 ms gives 0.1, which
  // rounds to 0 and is raised to 1, so a nonzero wait never becomes zero.
  if (defaultMs == kNoLimit || defaultMs == 0) return defaultMs;
  const double scaled = std::round(static_cast<double>(defaultMs) * scale);
  if (scaled < 1) return 1;
  if (scaled >= static_cast<double>(kNoLimit)) return kNoLimit - 1;  // a limit stays a limit
  return static_cast<uint32_t>(scaled);
}

}  // namespace

extern "C" uint32_t platform_timing_ms(const char* library, const char* name, uint32_t default_ms) {
  if (library == nullptr || name == nullptr) return default_ms;
  try {
    Overrides& overrides = TheOverrides();
    // The environment is parsed on the first call only, by one thread, so later changes to
    // SYSTEM_TIMING are not seen.
    std::call_once(overrides.environmentRead, ReadEnvironment, std::ref(overrides));
    std::string key = library;
    key += '.';
    key += name;
    std::lock_guard lock(overrides.mutex);
    // An exact value from the test setter wins over one from the environment. Exact values are
    // returned as set, without scaling.
    for (const Settings* settings : {&overrides.test, &overrides.environment}) {
      const auto found = settings->values.find(key);
      if (found != settings->values.end()) return found->second;
    }
    // The test setter's scale wins over the environment's. Either scale applies only to names with
    // no exact value.
    const std::optional<double> scale =
        overrides.test.scale ? overrides.test.scale : overrides.environment.scale;
    return scale ? Scaled(default_ms, *scale) : default_ms;
  } catch (...) {
    // Any exception, for example from building the key, falls back to the caller's default.
    return default_ms;
  }
}

extern "C" int platform_timing_override(const char* settings) {
  try {
    Settings parsed;
    bool valid = true;
    if (settings != nullptr) {
      // Every item is tried, but one malformed item rejects the whole text and keeps the previous
      // test settings. A null or empty text parses to nothing and so clears them.
      ForEachItem(settings,
                  [&](std::string_view item) { valid = ParseItem(item, parsed) && valid; });
    }
    if (!valid) {
      platform_set_last_error(kInvalidParameter);
      return 0;
    }
    Overrides& overrides = TheOverrides();
    std::lock_guard lock(overrides.mutex);
    // Replaces the earlier test settings as a whole rather than merging with them.
    overrides.test = std::move(parsed);
    return 1;
  } catch (...) {
    platform_set_last_error(kNotEnoughMemory);
    return 0;
  }
}
