// Window message numbers and parameter helpers shared by the libraries.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr std::uint32_t WM_DESTROY = 0x0002;
inline constexpr std::uint32_t WM_QUIT = 0x0012;
inline constexpr std::uint32_t WM_DEVICECHANGE = 0x0219;
// Messages of the system's own range (WM_USER + n).
inline constexpr std::uint32_t WM_USER = 0x0400;
inline constexpr std::uint32_t WM_MEASREADY = WM_USER + 1;    // 1025: a measurement result is ready
inline constexpr std::uint32_t WM_DEVICERESET = WM_USER + 3;  // 1027: a device reported a reset

// wParam of WM_DEVICECHANGE.
inline constexpr std::uintptr_t DBT_DEVICEARRIVAL = 0x8000;
inline constexpr std::uintptr_t DBT_DEVICEREMOVECOMPLETE = 0x8004;

// A signed 32-bit code (e.g. -8, -16, -1000, -1011 with WM_MEASREADY) as a
// pointer-sized wParam, sign-extended as a Windows library posting
// (WPARAM)code would, and back.  CodeFromWParam(WParamFromCode(c)) == c for
// every int32 c.
constexpr std::uintptr_t WParamFromCode(std::int32_t code) noexcept {
  return static_cast<std::uintptr_t>(static_cast<std::intptr_t>(code));
}
constexpr std::int32_t CodeFromWParam(std::uintptr_t wParam) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(wParam & 0xFFFFFFFFu));
}

}  // namespace platform
