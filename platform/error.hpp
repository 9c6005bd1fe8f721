// Error numbers of the platform layer.
//
// The libraries were designed around Win32 error numbers, and their callers
// test some of them (kAccessDenied "in use", kAlreadyExists "already open",
// kTimeout "time-out", ...).  Every platform service reports failures with
// these numbers, through its result and through the calling thread's last
// error, which is one value per thread for the whole process (it lives in the
// platform's shared library, so a number set in one library is read in
// another).  errno values and libusb's codes are mapped onto them in one
// table each.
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

// The Win32 number for an errno value: ENOENT/ENODEV/ENXIO kFileNotFound,
// EACCES/EPERM/EBUSY/EAGAIN(lock) kAccessDenied, EBADF kInvalidHandle, ENOMEM
// kNotEnoughMemory, EIO kGenFailure, EINVAL kInvalidParameter, EEXIST
// kAlreadyExists, ETIMEDOUT kTimeout, ... ; kSuccess for 0; anything unlisted
// kGenFailure (general failure).
std::uint32_t Win32FromErrno(int errnoValue) noexcept;

// The Win32 number for a libusb error code (libusb_error): ACCESS and BUSY
// kAccessDenied, NO_DEVICE kDeviceNotConnected, NOT_FOUND kFileNotFound,
// TIMEOUT kTimeout, OVERFLOW kMoreData, PIPE (stall) and IO kGenFailure,
// INVALID_PARAM kInvalidParameter, INTERRUPTED kOperationAborted, NO_MEM
// kNotEnoughMemory, NOT_SUPPORTED kNotSupported, anything else kGenFailure;
// 0 and positive values (counts) give kSuccess.
std::uint32_t Win32FromLibusb(int libusbError) noexcept;

// The Win32 number for the status of a finished libusb transfer
// (libusb_transfer_status): COMPLETED kSuccess, TIMED_OUT kTimeout,
// CANCELLED kOperationAborted, STALL and ERROR kGenFailure, NO_DEVICE
// kDeviceNotConnected, OVERFLOW kMoreData.
std::uint32_t Win32FromLibusbTransferStatus(int transferStatus) noexcept;

// Sets the last error from errno and returns the mapped number.
std::uint32_t SetLastErrorFromErrno() noexcept;

}  // namespace platform
