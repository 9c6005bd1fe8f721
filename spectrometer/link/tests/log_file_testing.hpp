// What the tests of the debug log's file share: a scratch directory, the
// text of a file, stderr captured around a call, counting a text, and the
// registry level that turns the log on as a user does.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "platform/registry/registry_store.hpp"
#include "spectrometer/link/log_level.hpp"

namespace spectrometer::link::testing {

// A fresh directory below /tmp, removed with what it holds.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    char path[] = "/tmp/spectrometer_log_XXXXXX";
    EXPECT_NE(::mkdtemp(path), nullptr);
    path_ = path;
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::size_t CountOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Runs `body` with stderr sent to a temporary file and returns what it got.
template <class Body>
std::string CaptureStderr(Body body) {
  char path[] = "/tmp/spectrometer_stderr_XXXXXX";
  const int fd = ::mkstemp(path);
  EXPECT_GE(fd, 0);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(fd, STDERR_FILENO);
  body();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(fd);
  const std::string text = FileText(path);
  ::unlink(path);
  return text;
}

// Writes the level of the current user into the registry store (the one
// SYSTEM_REGISTRY_ROOT names): -1 turns every category on, 0 logging off.
inline void SetRegistryLogLevel(std::int32_t level) {
  platform::RegistryKey key;
  ASSERT_EQ(key.Create(kLogLevelHive, kLogLevelKey, platform::win32::KEY_ALL_ACCESS), 0u);
  const auto bits = static_cast<std::uint32_t>(level);
  const std::uint8_t data[] = {
      static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
      static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
  ASSERT_EQ(key.SetValue(kLogLevelValue, platform::win32::REG_DWORD, data, sizeof data), 0u);
}

}  // namespace spectrometer::link::testing
