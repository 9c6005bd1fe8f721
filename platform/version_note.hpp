// The version record of a library: an ELF note that the loader maps with the
// library, so that the version of any loaded module can be read from its
// handle (the stand-in for a Windows version resource).
#pragma once

#include <cstdint>

namespace platform {

inline constexpr char kVersionNoteOwner[8] = "SYSVERS";        // 7 characters and the zero
inline constexpr std::uint32_t kVersionNoteType = 0x56455231;  // "VER1"

struct VersionNoteBody {
  std::int32_t major, minor, build, bug;
  char product[32];
};

struct VersionNote {
  std::uint32_t nameSize;
  std::uint32_t descSize;
  std::uint32_t type;
  char owner[8];
  VersionNoteBody body;
};

}  // namespace platform

#define SYSTEM_VERSION_NOTE(maj, min, bld, bg, product)                          \
  [[gnu::used, gnu::section(".note.system.version"),                             \
    gnu::aligned(4)]] static const ::platform::VersionNote systemVersionNote = { \
      sizeof(::platform::kVersionNoteOwner),                                     \
      sizeof(::platform::VersionNoteBody),                                       \
      ::platform::kVersionNoteType,                                              \
      {'S', 'Y', 'S', 'V', 'E', 'R', 'S', 0},                                    \
      {(maj), (min), (bld), (bg), product}}
