/*
 * Reads the whole file in binary mode through its stream buffer; an unopenable file gives empty
 * text.
 */
#include "oskelt/file_text.hpp"

#include <fstream>
#include <sstream>

namespace oskelt {

std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace oskelt
