// Error numbers of the platform layer.
//
// The libraries were designed around Win32 error numbers, and their callers
// test some of them (5 "in use", 183 "already open", 1460 "time-out", ...).
// Every platform service reports failures with these numbers, through its
// result and through the calling thread's last error, which is one value per
// thread for the whole process (it lives in the platform's shared library, so
// a number set in one library is read in another).  errno values and, later,
// libusb's codes are mapped onto them in one table.
#pragma once

#include <cstdint>

namespace platform {

namespace win32 {
inline constexpr std::uint32_t kSuccess = 0;
inline constexpr std::uint32_t kInvalidFunction = 1;
inline constexpr std::uint32_t kFileNotFound = 2;
inline constexpr std::uint32_t kPathNotFound = 3;
inline constexpr std::uint32_t kAccessDenied = 5;
inline constexpr std::uint32_t kInvalidHandle = 6;
inline constexpr std::uint32_t kNotEnoughMemory = 8;
inline constexpr std::uint32_t kGenFailure = 31;
inline constexpr std::uint32_t kHandleEof = 38;
inline constexpr std::uint32_t kNotSupported = 50;
inline constexpr std::uint32_t kInvalidParameter = 87;
inline constexpr std::uint32_t kSemTimeout = 121;
inline constexpr std::uint32_t kInsufficientBuffer = 122;
inline constexpr std::uint32_t kAlreadyExists = 183;
inline constexpr std::uint32_t kPipeNotConnected = 233;
inline constexpr std::uint32_t kMoreData = 234;
inline constexpr std::uint32_t kNoMoreItems = 259;
inline constexpr std::uint32_t kOperationAborted = 995;
inline constexpr std::uint32_t kIoPending = 997;
inline constexpr std::uint32_t kRegistryCorrupt = 1015;
inline constexpr std::uint32_t kDeviceNotConnected = 1167;
inline constexpr std::uint32_t kInvalidWindowHandle = 1400;
inline constexpr std::uint32_t kClassAlreadyExists = 1410;
inline constexpr std::uint32_t kTimeout = 1460;
inline constexpr std::uint32_t kNotEnoughQuota = 1816;
}  // namespace win32

// The calling thread's last error (0 until something sets it).
std::uint32_t LastError() noexcept;
void SetLastError(std::uint32_t error) noexcept;

// The Win32 number for an errno value: ENOENT/ENODEV/ENXIO 2, EACCES/EPERM/
// EBUSY/EAGAIN(lock) 5, EBADF 6, ENOMEM 8, EIO 31, EINVAL 87, EEXIST 183,
// ETIMEDOUT 1460, ... ; 0 for 0; anything unlisted 31 (general failure).
std::uint32_t Win32FromErrno(int errnoValue) noexcept;

// Sets the last error from errno and returns the mapped number.
std::uint32_t SetLastErrorFromErrno() noexcept;

}  // namespace platform
