// Context help: a help file stands for a folder of HTML pages, which the
// desktop's browser shows (xdg-open, started without a shell).
//
// The folder is the help file's path without its extension when that is a
// folder, else the path itself.  A topic text names the page topic + ".htm";
// a topic number is looked up in the folder's map file "topics.map", lines
// "number=page" (blank lines and lines starting with '#' ignored).  The page,
// canonicalised, must be a regular file inside the folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace oskelt {

inline constexpr std::string_view kHelpMapFile = "topics.map";
inline constexpr std::string_view kHelpPageExtension = ".htm";

// The canonical folder of a help file; nothing when neither form is a folder.
std::optional<std::string> HelpFolder(std::string_view helpFile);

// The canonical path of `page` (relative to `folder`) when it is a regular
// file inside the folder; nothing otherwise ("../", symlinks out, absolute
// names, missing pages).
std::optional<std::string> PageInFolder(const std::string& folder, std::string_view page);

// The page that the map text names for `topic`.
std::optional<std::string> MappedPage(std::string_view mapText, std::int64_t topic);

// A file URI of an absolute path: bytes other than unreserved characters,
// sub-delimiters, ':', '@' and '/' are percent-encoded.
std::string FileUri(std::string_view path);

// Starts "xdg-open <uri>" from PATH (posix_spawnp, no shell) and reaps it on
// a thread of its own, so the caller goes on at once; false when it cannot
// be started.
bool OpenInBrowser(const std::string& uri);

// The whole requests: true when the page was found and handed to the
// browser; otherwise a notice "Help topic <n> not found!" (the number, or
// the page name) and false.
bool ShowHelpTopic(std::string_view helpFile, std::string_view topic);
bool ShowHelpContext(std::string_view helpFile, std::int64_t topic);

}  // namespace oskelt
