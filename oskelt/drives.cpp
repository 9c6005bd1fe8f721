/*
 * Turns statvfs figures of the volume that holds a path into byte counts. Both public functions
 * hand VolumeFigure a lambda that picks a block count. VolumeFigure refuses an empty path or one
 * holding U+0000, since c_str would cut it short, and then calls statvfs. Bytes multiplies the
 * chosen count by the fragment size.
 */
#include "oskelt/drives.hpp"

#include <sys/statvfs.h>

#include <limits>
#include <string>

namespace oskelt {
namespace {

// blocks × fragment size, saturating rather than wrapping.
std::int64_t Bytes(std::uint64_t blocks, std::uint64_t fragmentSize) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Dividing before multiplying catches overflow: with fragment 4096, any block count above kMax /
  // 4096 gives INT64_MAX instead of a wrapped value. A zero fragment size skips the test and
  // yields 0.
  if (fragmentSize != 0 && blocks > kMax / fragmentSize)
    return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(blocks * fragmentSize);
}

template <class Figure>
std::int64_t VolumeFigure(std::string_view path, Figure figure) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return kDriveFigureFailed;
  struct statvfs volume {};
  if (statvfs(std::string(path).c_str(), &volume) != 0) return kDriveFigureFailed;
  return figure(volume);
}

}  // namespace

std::int64_t DriveFreeBytes(std::string_view path) {
  return VolumeFigure(path, [](const struct statvfs& v) { return Bytes(v.f_bavail, v.f_frsize); });
}

std::int64_t DriveCapacityBytes(std::string_view path) {
  return VolumeFigure(path, [](const struct statvfs& v) { return Bytes(v.f_blocks, v.f_frsize); });
}

}  // namespace oskelt
