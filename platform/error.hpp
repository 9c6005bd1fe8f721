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
inline constexpr std::uint32_t kCannotFindWindowClass = 1407;
inline constexpr std::uint32_t kClassAlreadyExists = 1410;
inline constexpr std::uint32_t kClassDoesNotExist = 1411;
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

// The Win32 number for a libusb error code (libusb_error): ACCESS and BUSY
// 5, NO_DEVICE 1167, NOT_FOUND 2, TIMEOUT 1460, OVERFLOW 234, PIPE (stall)
// and IO 31, INVALID_PARAM 87, INTERRUPTED 995, NO_MEM 8, NOT_SUPPORTED 50,
// anything else 31; 0 and positive values (counts) give 0.
std::uint32_t Win32FromLibusb(int libusbError) noexcept;

// The Win32 number for the status of a finished libusb transfer
// (libusb_transfer_status): COMPLETED 0, TIMED_OUT 1460, CANCELLED 995,
// STALL and ERROR 31, NO_DEVICE 1167, OVERFLOW 234.
std::uint32_t Win32FromLibusbTransferStatus(int transferStatus) noexcept;

// Sets the last error from errno and returns the mapped number.
std::uint32_t SetLastErrorFromErrno() noexcept;

}  // namespace platform
