// Figures of the volume that holds a path.
#pragma once

#include <cstdint>
#include <string_view>

namespace oskelt {

inline constexpr std::int64_t kDriveFigureFailed = -1;

// Bytes free for an unprivileged caller (f_bavail) and total bytes of the
// volume that holds `path`; -1 when statvfs fails.
std::int64_t DriveFreeBytes(std::string_view path);
std::int64_t DriveCapacityBytes(std::string_view path);

}  // namespace oskelt
