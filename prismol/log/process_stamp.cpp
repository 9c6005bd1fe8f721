/*
 * Identifies a process by its id and its start time from /proc/<pid>/stat, so a reused id with a
 * later start is told apart. ReadStat parses that file for the state and start time, and IsAlive
 * compares them with a stamp.
 */
#include "prismol/log/process_stamp.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/unique_fd.hpp"

namespace prismol {

namespace {
// Field 22 of /proc/<pid>/stat (start time); fields count after the closing
// parenthesis of the command name, which may itself hold spaces.
constexpr int kStartTimeField = 22;
constexpr int kStateField = 3;

struct StatInfo {
  bool found = false;
  char state = '?';
  std::uint64_t startTime = 0;
};

StatInfo ReadStat(std::int32_t pid) {
  StatInfo info;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  platform::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return info;
  char buffer[1024];
  // At most 1023 bytes are read; a stat line cut short before field 22 gives found false.
  const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer - 1);
  if (n <= 0) return info;
  std::string_view text(buffer, static_cast<std::size_t>(n));
  // The last parenthesis ends the command name, which may itself hold parentheses or spaces.
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return info;
  text.remove_prefix(close + 1);
  int field = 2;  // the command name was field 2
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    const std::size_t end = text.find(' ', pos);
    const std::string_view item =
        text.substr(pos, end == std::string_view::npos ? text.size() - pos : end - pos);
    ++field;
    // Field 3 is the state letter; the loop stops at field 22, the start time.
    if (field == kStateField && !item.empty()) info.state = item[0];
    if (field == kStartTimeField) {
      // Parsing stops at the first non-digit, such as a trailing newline; an unparsable item
      // leaves startTime at 0 but still counts as found.
      std::from_chars(item.data(), item.data() + item.size(), info.startTime);
      info.found = true;
      return info;
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return info;
}
}  // namespace

ProcessStamp SelfStamp() noexcept {
  // Not cached: a forked child is another process.
  ProcessStamp stamp{};
  stamp.pid = static_cast<std::int32_t>(::getpid());
  // An unreadable stat gives start time 0.
  stamp.startTime = ReadStat(stamp.pid).startTime;
  return stamp;
}

bool IsEmpty(const ProcessStamp& stamp) noexcept { return stamp.pid == 0; }

bool SameProcess(const ProcessStamp& a, const ProcessStamp& b) noexcept {
  return a.pid == b.pid && a.startTime == b.startTime;
}

bool IsAlive(const ProcessStamp& stamp) noexcept {
  if (IsEmpty(stamp)) return false;
  const StatInfo info = ReadStat(stamp.pid);
  // A different start time means the id now names another process; the Z (zombie) and X (dead)
  // states count as ended.
  return info.found && info.startTime == stamp.startTime && info.state != 'Z' && info.state != 'X';
}

}  // namespace prismol
