/*
 * Parses mountinfo text into Mount records and answers questions about the mount that holds a
 * path. ParseMountInfo splits each line on spaces, finds the "-" that ends the optional fields and
 * decodes octal escapes. MountHolding picks the deepest mount point that contains a canonical
 * path, and MountOfPath ties these steps together, rereading the mountinfo file on each call.
 * IsFixedDrive and DriveLabel look up the mount's major:minor device in sysfs and in udev's
 * by-label links, with all paths taken from DriveSources.
 */
#include "oskelt/mountinfo.hpp"

#include <dirent.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "oskelt/file_text.hpp"
#include "oskelt/text_lines.hpp"

namespace oskelt {
namespace {

constexpr std::size_t kOctalEscapeLength = 4;  // "\040"
constexpr std::size_t kHexEscapeLength = 4;    // "\x20"
constexpr int kOctalBase = 8;
constexpr int kHexBase = 16;
// Fields before the optional ones: id, parent, major:minor, root, mount point, options.
constexpr std::size_t kFixedFields = 6;

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// Decodes a backslash followed by exactly three octal digits into one byte, so "/mnt/my\040disk"
// becomes "/mnt/my disk"; a backslash without three octal digits after it is copied as it is.
std::string UnescapeOctal(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + kOctalEscapeLength <= field.size() && IsOctal(field[i + 1]) &&
        IsOctal(field[i + 2]) && IsOctal(field[i + 3])) {
      int value = 0;
      std::from_chars(field.data() + i + 1, field.data() + i + kOctalEscapeLength, value,
                      kOctalBase);
      out += static_cast<char>(value);
      i += kOctalEscapeLength - 1;
    } else {
      out += field[i];
    }
  }
  return out;
}

// Decodes "\x" plus two hex digits into one byte; from_chars must consume both digits, so "\x2g"
// stays as written.
std::string UnescapeHex(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    int value = 0;
    if (name[i] == '\\' && i + kHexEscapeLength <= name.size() && name[i + 1] == 'x' &&
        std::from_chars(name.data() + i + 2, name.data() + i + kHexEscapeLength, value, kHexBase)
                .ptr == name.data() + i + kHexEscapeLength) {
      out += static_cast<char>(value);
      i += kHexEscapeLength - 1;
    } else {
      out += name[i];
    }
  }
  return out;
}

// A run of spaces counts as one separator, and leading or trailing spaces make no empty fields.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

bool ParseDevice(std::string_view field, unsigned& major, unsigned& minor) {
  std::size_t colon = field.find(':');
  if (colon == std::string_view::npos) return false;
  auto a = std::from_chars(field.data(), field.data() + colon, major);
  auto b = std::from_chars(field.data() + colon + 1, field.data() + field.size(), minor);
  return a.ec == std::errc{} && a.ptr == field.data() + colon && b.ec == std::errc{} &&
         b.ptr == field.data() + field.size();
}

std::optional<Mount> ParseLine(std::string_view line) {
  std::vector<std::string_view> fields = Fields(line);
  // At least the six fixed fields are needed, plus the "-", the file system type and the source.
  if (fields.size() < kFixedFields + 3) return std::nullopt;
  std::size_t separator = kFixedFields;
  while (separator < fields.size() && fields[separator] != "-") ++separator;
  // Both fields after the "-" must exist; a line with no "-" also fails here.
  if (separator + 2 >= fields.size()) return std::nullopt;
  Mount mount;
  if (!ParseDevice(fields[2], mount.major, mount.minor)) return std::nullopt;
  mount.root = UnescapeOctal(fields[3]);
  mount.mountPoint = UnescapeOctal(fields[4]);
  mount.fsType = UnescapeOctal(fields[separator + 1]);
  mount.source = UnescapeOctal(fields[separator + 2]);
  // Only mount points that are absolute paths after decoding are accepted.
  if (mount.mountPoint.empty() || mount.mountPoint.front() != '/') return std::nullopt;
  return mount;
}

bool Holds(std::string_view mountPoint, std::string_view path) {
  // The root mount holds every absolute path. Any other mount point holds itself and the paths
  // under it at a '/' boundary, so "/home" holds "/home/a" but not "/homer".
  if (mountPoint == "/") return !path.empty() && path.front() == '/';
  if (path.substr(0, mountPoint.size()) != mountPoint) return false;
  return path.size() == mountPoint.size() || path[mountPoint.size()] == '/';
}

std::string DeviceEntry(const Mount& mount, const DriveSources& sources) {
  // Builds the sysfs entry named after the device numbers, e.g. "/sys/dev/block/8:1" for major 8,
  // minor 1.
  return sources.sysBlock + "/" + std::to_string(mount.major) + ":" + std::to_string(mount.minor);
}

// The kernel's name of the mount's device (sda1, nvme0n1p2, dm-0): DEVNAME
// of its uevent, else the name in a /dev source path.
std::string DeviceName(const Mount& mount, const DriveSources& sources) {
  // A mount with major number 0 gets no device name.
  if (mount.major == 0) return {};
  std::string uevent = ReadTextFile(DeviceEntry(mount, sources) + "/uevent");
  std::string name;
  ForEachLine(uevent, [&](std::string_view line) {
    auto setting = SettingOf(line);
    if (name.empty() && setting && setting->first == "DEVNAME") {
      // Only the last component of DEVNAME is kept, so "mapper/root" gives "root"; the first
      // DEVNAME line wins.
      name = std::filesystem::path(setting->second).filename().string();
    }
  });
  if (!name.empty()) return name;
  constexpr std::string_view kDev = "/dev/";
  // Without a name from uevent, a source under /dev/ supplies its last component: "/dev/sda1"
  // gives "sda1".
  if (mount.source.compare(0, kDev.size(), kDev) == 0) {
    return std::filesystem::path(mount.source).filename().string();
  }
  return {};
}

}  // namespace

std::vector<Mount> ParseMountInfo(std::string_view text) {
  std::vector<Mount> mounts;
  ForEachLine(text, [&](std::string_view line) {
    if (auto mount = ParseLine(line)) mounts.push_back(std::move(*mount));
  });
  return mounts;
}

std::optional<Mount> MountHolding(const std::vector<Mount>& mounts,
                                  std::string_view canonicalPath) {
  const Mount* best = nullptr;
  for (const Mount& mount : mounts) {
    if (Holds(mount.mountPoint, canonicalPath) &&
        (best == nullptr || mount.mountPoint.size() >= best->mountPoint.size())) {
      best = &mount;
    }
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

bool IsDiskFileSystem(std::string_view fsType) {
  static constexpr std::array<std::string_view, 17> kDiskTypes = {
      "ext2",  "ext3",    "ext4", "xfs", "btrfs",    "vfat",    "msdos", "exfat",  "ntfs",
      "ntfs3", "fuseblk", "f2fs", "jfs", "reiserfs", "hfsplus", "udf",   "iso9660"};
  for (std::string_view type : kDiskTypes) {
    if (type == fsType) return true;
  }
  return false;
}

bool IsFixedDrive(const Mount& mount, const DriveSources& sources) {
  if (!IsDiskFileSystem(mount.fsType) || mount.major == 0) return false;
  // A partition has no "removable" of its own: its disk, the parent entry, has.
  std::error_code error;
  // Canonicalising resolves the sysfs entry to the device's own folder, whose parent is the whole
  // disk when the device is a partition.
  std::filesystem::path entry = std::filesystem::canonical(DeviceEntry(mount, sources), error);
  if (error) return false;
  for (const std::filesystem::path& folder : {entry, entry.parent_path()}) {
    std::string removable = ReadTextFile((folder / "removable").string());
    // The first non-empty removable file decides, and only '0' means fixed; when neither folder
    // has one, the drive is not counted as fixed.
    if (!removable.empty()) return removable.front() == '0';
  }
  return false;
}

std::string DriveLabel(const Mount& mount, const DriveSources& sources) {
  std::string device = DeviceName(mount, sources);
  if (device.empty()) return {};
  std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir(sources.byLabel.c_str()), closedir);
  if (!folder) return {};
  // Links are checked in directory order; the first whose target's last component equals the
  // device name supplies the label, decoded from udev's \x escapes.
  while (dirent* entry = readdir(folder.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::error_code error;
    std::filesystem::path target =
        std::filesystem::read_symlink(sources.byLabel + "/" + std::string(name), error);
    if (!error && target.filename() == device) return UnescapeHex(name);
  }
  return {};
}

std::optional<Mount> MountOfPath(std::string_view path, const DriveSources& sources) {
  if (path.empty()) return std::nullopt;
  std::error_code error;
  // A relative path is made absolute against the current directory.
  std::filesystem::path folder = std::filesystem::absolute(std::filesystem::path(path), error);
  if (error) return std::nullopt;
  // The nearest existing folder stands for a path that does not exist yet.
  while (!std::filesystem::exists(folder, error)) {
    // Reaching the root with nothing existing along the way means no mount can be found.
    if (!folder.has_relative_path()) return std::nullopt;
    folder = folder.parent_path();
  }
  std::filesystem::path canonical = std::filesystem::canonical(folder, error);
  if (error) return std::nullopt;
  // The mountinfo file is read and parsed afresh on each call, so the result reflects the mounts
  // at the time of the call.
  return MountHolding(ParseMountInfo(ReadTextFile(sources.mountInfo)), canonical.string());
}

}  // namespace oskelt
