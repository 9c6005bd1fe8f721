// Shell folders by CSIDL number, onto the XDG folders of the user.
//
//   CSIDL                           folder
//   0x0000 desktop, 0x0010 desktop directory   XDG_DESKTOP_DIR    (~/Desktop)
//   0x0005 personal (documents)     XDG_DOCUMENTS_DIR  (~/Documents)
//   0x000D music                    XDG_MUSIC_DIR      (~/Music)
//   0x000E videos                   XDG_VIDEOS_DIR     (~/Videos)
//   0x0015 templates                XDG_TEMPLATES_DIR  (~/Templates)
//   0x0027 pictures                 XDG_PICTURES_DIR   (~/Pictures)
//   0x0028 profile                  $HOME
//   0x001A application data         $XDG_CONFIG_HOME   (~/.config)
//   0x001C local application data   $XDG_DATA_HOME     (~/.local/share)
//   0x0020 internet cache           $XDG_CACHE_HOME    (~/.cache)
//
// The XDG_*_DIR folders come from $XDG_CONFIG_HOME/user-dirs.dirs, which is
// parsed (lines XDG_NAME_DIR="$HOME/path" or XDG_NAME_DIR="/path"), never run;
// a folder it does not name, or names in another form, takes its default.
// Flags in the high byte: 0x8000 creates a missing folder (0700, with its
// missing parents), 0x4000 hands the path out unchecked; without either a
// missing folder gives no path.  Other flag bits are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace oskelt {

inline constexpr std::uint32_t kCsidlFlagCreate = 0x8000;
inline constexpr std::uint32_t kCsidlFlagDontVerify = 0x4000;
inline constexpr std::uint32_t kCsidlFlagMask = 0xFF00;

// Where the folders are looked for; the environment's by default.
struct FolderEnvironment {
  std::string home;        // $HOME (or the password database's entry)
  std::string configHome;  // $XDG_CONFIG_HOME when absolute, else home/.config
  std::string dataHome;    // $XDG_DATA_HOME when absolute, else home/.local/share
  std::string cacheHome;   // $XDG_CACHE_HOME when absolute, else home/.cache
};
FolderEnvironment CurrentFolderEnvironment();

// The value of `key` (XDG_DESKTOP_DIR, ...) in a user-dirs.dirs text, with
// $HOME replaced; nothing when the text does not set it in a valid form.
std::optional<std::string> UserDirFromText(std::string_view text, std::string_view key,
                                           std::string_view home);

// The folder of `csidl` (with its flag bits); nothing for an unknown number,
// a missing folder (unless a flag says otherwise) or a failed creation.
std::optional<std::string> FolderFromCsidl(std::uint32_t csidl,
                                           const FolderEnvironment& environment);

}  // namespace oskelt
