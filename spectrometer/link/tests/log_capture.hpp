// Captures the debug log of both forms in a temporary file for one test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "spectrometer/link/debug_log.hpp"

namespace spectrometer::link::testing {

class LogCapture {
 public:
  // Sends the log to a fresh file and sets both forms' masks.
  explicit LogCapture(std::uint32_t mask = 0xFFFFFFFFu) {
    char path[] = "/tmp/link_log_XXXXXX";
    const int fd = ::mkstemp(path);
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
    path_ = path;
    ::setenv(kDebugLogFileVariable, path_.c_str(), 1);
    Debug<Hx2040Form>::SetMask(mask);
    Debug<Hx110Form>::SetMask(mask);
  }
  ~LogCapture() {
    ::unsetenv(kDebugLogFileVariable);
    Debug<Hx2040Form>::SetMask(0);
    Debug<Hx110Form>::SetMask(0);
    ::unlink(path_.c_str());
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The lines written so far, each with its line feed.
  std::vector<std::string> Lines() const {
    std::ifstream in(path_, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line + "\n");
    return lines;
  }

  // The lines without their "HMQ[hhmmss.cc]: " prefix and line feed.
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const std::string& line : Lines()) {
      const std::size_t start = line.find("]: ");
      out.push_back(start == std::string::npos ? line
                                               : line.substr(start + 3, line.size() - start - 4));
    }
    return out;
  }

  bool Contains(const std::string& message) const {
    for (const std::string& m : Messages()) {
      if (m == message) return true;
    }
    return false;
  }

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace spectrometer::link::testing
