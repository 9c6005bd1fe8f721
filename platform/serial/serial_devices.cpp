// Serial device nodes and their udev names.
#include "platform/serial/serial_devices.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>

namespace platform::serial {
namespace {

namespace fs = std::filesystem;

// The kernel's names of USB-serial devices, numbered in this order.
constexpr std::string_view kNumberedStems[] = {"ttyACM", "ttyUSB"};
// udev's folders of stable names, the better one first, with the prefix of
// the identities taken from each.
constexpr std::pair<std::string_view, std::string_view> kNameFolders[] = {
    {"serial/by-id", "by-id/"}, {"serial/by-path", "by-path/"}};
constexpr std::string_view kNodeIdentityPrefix = "node/";

// The value of a run of decimal digits, nullopt for anything else.
std::optional<long> NodeNumber(std::string_view digits) {
  long value = 0;
  const char* end = digits.data() + digits.size();
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const auto [stop, error] = std::from_chars(digits.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// The file an entry leads to, nullopt when it leads nowhere.
std::optional<fs::path> FileOf(const fs::path& entry) {
  std::error_code error;
  fs::path file = fs::canonical(entry, error);
  if (error) return std::nullopt;
  return file;
}

// The names in `folder` in byte order, with the file each leads to.
std::vector<std::pair<std::string, fs::path>> NamedFiles(const fs::path& folder) {
  std::vector<std::pair<std::string, fs::path>> named;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (auto file = FileOf(it->path())) named.emplace_back(it->path().filename().string(), *file);
  }
  std::sort(named.begin(), named.end());
  return named;
}

}  // namespace

std::vector<SerialDevice> NumberedSerialDevices(const std::string& deviceDirectory) {
  const fs::path directory(deviceDirectory);
  struct Node {
    std::size_t stem;
    long number;
    std::string name;
    fs::path file;
  };
  std::vector<Node> nodes;
  std::error_code error;
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    for (std::size_t s = 0; s < std::size(kNumberedStems); ++s) {
      const std::string_view stem = kNumberedStems[s];
      if (name.size() <= stem.size() || name.compare(0, stem.size(), stem) != 0) continue;
      const auto number = NodeNumber(std::string_view(name).substr(stem.size()));
      const auto file = FileOf(it->path());
      if (number && file) nodes.push_back({s, *number, name, *file});
    }
  }
  std::sort(nodes.begin(), nodes.end(), [](const Node& a, const Node& b) {
    return std::tie(a.stem, a.number) < std::tie(b.stem, b.number);
  });

  std::vector<std::vector<std::pair<std::string, fs::path>>> folders;
  for (const auto& folder : kNameFolders) folders.push_back(NamedFiles(directory / folder.first));

  std::vector<SerialDevice> devices;
  for (const Node& node : nodes) {
    std::string identity = std::string(kNodeIdentityPrefix) + node.name;
    for (std::size_t f = 0; f < folders.size(); ++f) {
      const auto& named = folders[f];
      const auto link = std::find_if(named.begin(), named.end(),
                                     [&](const auto& entry) { return entry.second == node.file; });
      if (link != named.end()) {
        identity = std::string(kNameFolders[f].second) + link->first;
        break;
      }
    }
    devices.push_back({(directory / node.name).string(), std::move(identity)});
  }
  return devices;
}

}  // namespace platform::serial
