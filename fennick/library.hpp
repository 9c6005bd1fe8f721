// The library's one connection table: made when libFennick is loaded and
// ended (every connection closed) when it is unloaded or the process exits.
#pragma once

#include "fennick/app.hpp"

namespace fennick {

App& TheApp() noexcept;

}  // namespace fennick
