// Notices of the bridge on the standard output, one flushed line each.
#pragma once

#include <string_view>

namespace prismol {

void ConsoleLine(std::string_view text) noexcept;

}  // namespace prismol
