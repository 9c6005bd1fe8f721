/*
 * Turns help requests into HTML pages that the desktop opener shows. ShowHelpTopic and
 * ShowHelpContext both end in OpenPage. OpenPage finds the canonical folder with HelpFolder, keeps
 * the page inside it with PageInFolder, builds a file URI and spawns xdg-open. The numeric form
 * first reads the folder's map file and asks MappedPage for the page name. A failure at any step
 * ends in one notice naming the topic, and the result is false.
 */
#include "oskelt/help_pages.hpp"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <thread>

#include "oskelt/file_text.hpp"
#include "oskelt/text_lines.hpp"
#include "platform/notice.hpp"

extern char** environ;

namespace oskelt {
namespace {

constexpr std::string_view kLibrary = "Oskelt";
constexpr std::string_view kCaption = "Help";
constexpr std::string_view kNotFoundPrefix = "Help topic ";
constexpr std::string_view kNotFoundSuffix = " not found!";
constexpr std::string_view kOpener = "xdg-open";
// These bytes, besides ASCII letters and digits, are the ones IsUriSafe lets PercentEncode keep as
// they are.
constexpr std::string_view kUriSafe = "-._~!$&'()*+,;=:@/";

bool IsUriSafe(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         kUriSafe.find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsFolder(const std::filesystem::path& path) {
  // With the error_code overload, a missing or unreadable path counts as not a folder instead of
  // throwing.
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

void NotFound(std::string_view what) {
  std::string text(kNotFoundPrefix);
  text += what;
  text += kNotFoundSuffix;
  platform::Notice(kLibrary, kCaption, text);
}

bool OpenPage(std::string_view helpFile, std::string_view page) {
  std::optional<std::string> folder = HelpFolder(helpFile);
  if (!folder) return false;
  std::optional<std::string> path = PageInFolder(*folder, page);
  return path && OpenInBrowser(FileUri(*path));
}

}  // namespace

std::optional<std::string> HelpFolder(std::string_view helpFile) {
  if (helpFile.empty() || helpFile.find('\0') != std::string_view::npos) return std::nullopt;
  std::filesystem::path file(helpFile);
  // The form without the extension is tried first: for "/opt/app/help.chm", the folder
  // "/opt/app/help" wins over the path itself. With no extension, both candidates are the same
  // path.
  std::filesystem::path candidates[] = {std::filesystem::path(file).replace_extension(), file};
  for (const std::filesystem::path& candidate : candidates) {
    if (candidate.empty() || !IsFolder(candidate)) continue;
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::canonical(candidate, error);
    // A candidate that is a folder but cannot be canonicalised falls through to the next one.
    if (!error) return canonical.string();
  }
  return std::nullopt;
}

std::optional<std::string> PageInFolder(const std::string& folder, std::string_view page) {
  // A leading '/' would make operator/ drop the folder, so absolute names are refused before
  // joining.
  if (page.empty() || page.find('\0') != std::string_view::npos || page.front() == '/') {
    return std::nullopt;
  }
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(
      std::filesystem::path(folder) / std::filesystem::path(page), error);
  if (error) return std::nullopt;
  std::string path = canonical.string();
  // The '/' test stops "/doc/help2/a.htm" from passing as inside "/doc/help". The size test
  // refuses the folder itself. Both work because canonical already resolved "..".
  if (path.size() <= folder.size() + 1 || path.compare(0, folder.size(), folder) != 0 ||
      path[folder.size()] != '/') {
    return std::nullopt;
  }
  // canonical followed every symlink, so this test applies to the final target.
  if (!std::filesystem::is_regular_file(canonical, error)) return std::nullopt;
  return path;
}

std::optional<std::string> MappedPage(std::string_view mapText, std::int64_t topic) {
  std::optional<std::string> found;
  // Only the first line counts whose number part parses completely and equals topic; "12x" fails
  // the end-pointer test. The found check skips every later line, so duplicates lose.
  ForEachLine(mapText, [&](std::string_view line) {
    auto setting = SettingOf(line);
    if (found || !setting) return;
    auto [number, page] = *setting;
    std::int64_t value = 0;
    auto [ptr, failure] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (failure == std::errc{} && ptr == number.data() + number.size() && value == topic &&
        !page.empty()) {
      found = std::string(page);
    }
  });
  return found;
}

std::string FileUri(std::string_view path) { return "file://" + PercentEncode(path, IsUriSafe); }

bool OpenInBrowser(const std::string& uri) {
  std::string program(kOpener);
  // argv needs non-const char*, so the opener name is copied into a mutable string. The URI is
  // cast, as spawn does not write argv.
  char* argv[] = {program.data(), const_cast<char*>(uri.c_str()), nullptr};
  pid_t child = 0;
  if (posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  try {
    // The detached thread reaps the child so no zombie stays and the caller is not held. waitpid
    // is retried only when a signal interrupts it.
    std::thread([child] {
      int status = 0;
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // Without a thread the child is reaped here, holding the caller briefly.
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  return true;
}

bool ShowHelpTopic(std::string_view helpFile, std::string_view topic) {
  // "setup" becomes "setup.htm", and that page name is what the notice shows on failure.
  std::string page(topic);
  page += kHelpPageExtension;
  if (OpenPage(helpFile, page)) return true;
  NotFound(page);
  return false;
}

bool ShowHelpContext(std::string_view helpFile, std::int64_t topic) {
  std::optional<std::string> folder = HelpFolder(helpFile);
  if (folder) {
    // An unreadable map gives empty text, so MappedPage finds nothing and the notice follows.
    std::string mapText = ReadTextFile(*folder + "/" + std::string(kHelpMapFile));
    // OpenPage resolves the folder again from helpFile, then confines the mapped page to it.
    if (std::optional<std::string> page = MappedPage(mapText, topic);
        page && OpenPage(helpFile, *page)) {
      return true;
    }
  }
  NotFound(std::to_string(topic));
  return false;
}

}  // namespace oskelt
