// Mounts as /proc/self/mountinfo lists them, the mount that holds a path,
// and what kind of drive that mount is.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oskelt {

struct Mount {
  unsigned major = 0;
  unsigned minor = 0;
  std::string root;        // the mounted part of the file system (a bind mount's folder)
  std::string mountPoint;  // unescaped
  std::string fsType;
  std::string source;  // unescaped; "none", a device path, "server:/export", ...
};

// The mounts of a mountinfo text in its order; malformed lines are skipped.
// Octal escapes (\040 space, \011 tab, \012 line feed, \134 backslash) are
// decoded.
std::vector<Mount> ParseMountInfo(std::string_view text);

// The mount whose mount point holds `canonicalPath` (an absolute path with
// no symlinks, "." or ".."): the longest mount point that is the path or one
// of its parent folders; of equal ones the last, which hides the others.
std::optional<Mount> MountHolding(const std::vector<Mount>& mounts, std::string_view canonicalPath);

// File systems that live on a disk partition (ext4, xfs, btrfs, vfat, ...),
// as opposed to network, memory, overlay and pseudo file systems.
bool IsDiskFileSystem(std::string_view fsType);

// Where the drive facts come from; tests point them at recorded folders.
struct DriveSources {
  std::string mountInfo = "/proc/self/mountinfo";
  std::string sysBlock = "/sys/dev/block";     // <major>:<minor> entries
  std::string byLabel = "/dev/disk/by-label";  // udev's label links
};

// A fixed drive: a disk file system on a block device that is not removable.
bool IsFixedDrive(const Mount& mount, const DriveSources& sources);

// The label of the mount's device: the name of the by-label link that leads
// to the device (named by DEVNAME of its sysfs uevent), decoded (udev writes
// \x20 for a space); empty when there is none.
std::string DriveLabel(const Mount& mount, const DriveSources& sources);

// The mount that holds `path` (its nearest existing folder, canonicalised).
std::optional<Mount> MountOfPath(std::string_view path, const DriveSources& sources);

}  // namespace oskelt
