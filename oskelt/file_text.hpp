// Small text files (proc and sys entries, settings files) read whole.
#pragma once

#include <string>

namespace oskelt {

// The file's bytes; empty when it cannot be read.
std::string ReadTextFile(const std::string& path);

}  // namespace oskelt
