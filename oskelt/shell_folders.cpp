/*
 * Turns CSIDL numbers into folder paths. CurrentFolderEnvironment gathers the home folder and the
 * XDG base folders. FolderFromCsidl strips the flag bits, finds the table entry, and asks PathOf
 * for a path: either one of those base folders, or an entry of user-dirs.dirs found by
 * UserDirFromText. The flags then decide whether a missing folder is refused, created or handed
 * out unchecked. The file is read again on each user-dir lookup.
 */
#include "oskelt/shell_folders.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "oskelt/file_text.hpp"
#include "oskelt/text_lines.hpp"

namespace oskelt {
namespace {

constexpr mode_t kFolderMode = 0700;
// If the password entry does not fit in this buffer, getpwuid_r fails and the home folder comes
// out empty.
constexpr std::size_t kPasswdBuffer = 16384;
constexpr std::string_view kHomeVariable = "$HOME";

enum class Base { kUserDir, kHome, kConfig, kData, kCache };

struct FolderEntry {
  std::uint32_t csidl;
  Base base;
  std::string_view key;          // user-dirs.dirs key
  std::string_view defaultName;  // below home
};

// Two numbers share the desktop key. Each number appears once, so the first match is the only one.
constexpr std::array<FolderEntry, 11> kFolders = {{
    {0x0000, Base::kUserDir, "XDG_DESKTOP_DIR", "Desktop"},
    {0x0010, Base::kUserDir, "XDG_DESKTOP_DIR", "Desktop"},
    {0x0005, Base::kUserDir, "XDG_DOCUMENTS_DIR", "Documents"},
    {0x000D, Base::kUserDir, "XDG_MUSIC_DIR", "Music"},
    {0x000E, Base::kUserDir, "XDG_VIDEOS_DIR", "Videos"},
    {0x0015, Base::kUserDir, "XDG_TEMPLATES_DIR", "Templates"},
    {0x0027, Base::kUserDir, "XDG_PICTURES_DIR", "Pictures"},
    {0x0028, Base::kHome, {}, {}},
    {0x001A, Base::kConfig, {}, {}},
    {0x001C, Base::kData, {}, {}},
    {0x0020, Base::kCache, {}, {}},
}};

std::string HomeFolder() {
  // An empty or relative $HOME is ignored in favour of the password database.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(kPasswdBuffer);
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return {};
}

std::string XdgFolder(const char* variable, const std::string& fallback) {
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') return value;
  return fallback;
}

// The quoted value with its backslash escapes undone; nothing when malformed.
std::optional<std::string> Unquote(std::string_view value) {
  // Both quotes are required. For example, "\"/a\"" gives /a and "/a" gives nothing.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
  value = value.substr(1, value.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash copies the next character as it is, so "x\\\"y" yields x"y. A trailing backslash
    // has no next character and is kept.
    if (value[i] == '\\' && i + 1 < value.size()) {
      out += value[++i];
    } else if (value[i] == '"') {
      return std::nullopt;
    } else {
      out += value[i];
    }
  }
  return out;
}

// Makes the folder and its missing parents, each 0700.
bool MakeFolders(const std::string& path) {
  // The search starts at index 1 so the leading slash does not yield mkdir(""). Each prefix is
  // made in turn: /h/u/Music makes /h, then /h/u, then /h/u/Music.
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string part = path.substr(0, slash);
    if (mkdir(part.c_str(), kFolderMode) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  // EEXIST is also returned when a plain file has the name, so a final stat confirms a folder.
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string PathOf(const FolderEntry& entry, const FolderEnvironment& environment) {
  switch (entry.base) {
    case Base::kHome:
      return environment.home;
    case Base::kConfig:
      return environment.configHome;
    case Base::kData:
      return environment.dataHome;
    case Base::kCache:
      return environment.cacheHome;
    case Base::kUserDir:
      break;
  }
  // Only user-dir entries reach this point; the other bases returned in the switch above.
  std::string text = ReadTextFile(environment.configHome + "/user-dirs.dirs");
  if (auto dir = UserDirFromText(text, entry.key, environment.home)) return *dir;
  // A key that is missing or invalid falls back to the default name under home, for example
  // /h/Music.
  return environment.home + "/" + std::string(entry.defaultName);
}

}  // namespace

FolderEnvironment CurrentFolderEnvironment() {
  FolderEnvironment environment;
  environment.home = HomeFolder();
  environment.configHome = XdgFolder("XDG_CONFIG_HOME", environment.home + "/.config");
  environment.dataHome = XdgFolder("XDG_DATA_HOME", environment.home + "/.local/share");
  environment.cacheHome = XdgFolder("XDG_CACHE_HOME", environment.home + "/.cache");
  return environment;
}

std::optional<std::string> UserDirFromText(std::string_view text, std::string_view key,
                                           std::string_view home) {
  std::optional<std::string> result;
  ForEachLine(text, [&](std::string_view line) {
    auto setting = SettingOf(line);
    if (!setting || setting->first != key) return;
    std::optional<std::string> value = Unquote(setting->second);
    if (!value) return;
    // The last valid line wins, as when the file is sourced.
    if (value->compare(0, kHomeVariable.size(), kHomeVariable) == 0 &&
        (value->size() == kHomeVariable.size() || (*value)[kHomeVariable.size()] == '/')) {
      result = std::string(home) + value->substr(kHomeVariable.size());
    } else if (!value->empty() && value->front() == '/') {
      result = *value;
    }
  });
  return result;
}

std::optional<std::string> FolderFromCsidl(std::uint32_t csidl,
                                           const FolderEnvironment& environment) {
  // Only the bits 0xFF00 are cleared: 0x8005 gives 0x0005 with the create flag. Bits above 0xFFFF
  // stay, so such a number matches no entry.
  std::uint32_t folder = csidl & ~kCsidlFlagMask;
  for (const FolderEntry& entry : kFolders) {
    if (entry.csidl != folder) continue;
    std::string path = PathOf(entry, environment);
    // An empty or relative path, for example from an empty home, is refused before the disk is
    // touched.
    if (path.empty() || path.front() != '/') return std::nullopt;
    if (IsFolder(path)) return path;
    // Creation takes precedence when both flags are set; a failed creation gives nothing even with
    // 0x4000.
    if ((csidl & kCsidlFlagCreate) != 0) {
      if (MakeFolders(path)) return path;
      return std::nullopt;
    }
    if ((csidl & kCsidlFlagDontVerify) != 0) return path;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace oskelt
