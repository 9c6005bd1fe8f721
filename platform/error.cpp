// The Win32 numbers of errno values, and the thread's last error kept in the
// platform's shared library.
#include "platform/error.hpp"

#include <libusb.h>

#include <cerrno>

#include "platform/process_state.hpp"

namespace platform {

// Reads the value the shared library keeps for this thread, so a number set by another library on
// the same thread is seen here.
std::uint32_t LastError() noexcept { return platform_last_error(); }

void SetLastError(std::uint32_t error) noexcept { platform_set_last_error(error); }

// Several errno values collapse onto one Win32 number, so the mapping cannot be reversed: EBUSY
// and EROFS both give kAccessDenied, which callers read as "in use".
std::uint32_t Win32FromErrno(int errnoValue) noexcept {
  switch (errnoValue) {
    case 0:
      return win32::kSuccess;
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return win32::kFileNotFound;
    case ENOTDIR:
      return win32::kPathNotFound;
    case EACCES:
    case EPERM:
    case EBUSY:
    // A lock that would block also maps to kAccessDenied, the in-use number callers test for.
    case EWOULDBLOCK:
    case EROFS:
      return win32::kAccessDenied;
    case EBADF:
      return win32::kInvalidHandle;
    case ENOMEM:
      return win32::kNotEnoughMemory;
    case EIO:
      return win32::kGenFailure;
    case EINVAL:
    case ENAMETOOLONG:
    case ELOOP:
      return win32::kInvalidParameter;
    case EEXIST:
      return win32::kAlreadyExists;
    case ENOSPC:
      return win32::kNotEnoughQuota;
    case EPIPE:
    case ECONNRESET:
      return win32::kPipeNotConnected;
    case ENOTSUP:
      return win32::kNotSupported;
    case ECANCELED:
      return win32::kOperationAborted;
    case ETIMEDOUT:
      return win32::kTimeout;
    // Any value without its own case becomes general failure, so an errno that callers must tell
    // apart needs a case here.
    default:
      return win32::kGenFailure;
  }
}

std::uint32_t Win32FromLibusb(int libusbError) noexcept {
  // Zero and positive values are counts from successful calls, so only negative codes reach the
  // switch.
  if (libusbError >= 0) return win32::kSuccess;
  switch (libusbError) {
    case LIBUSB_ERROR_ACCESS:
    case LIBUSB_ERROR_BUSY:
      return win32::kAccessDenied;
    case LIBUSB_ERROR_NO_DEVICE:
      // NO_DEVICE gets its own number, distinct from the kFileNotFound of NOT_FOUND.
      return win32::kDeviceNotConnected;
    case LIBUSB_ERROR_NOT_FOUND:
      return win32::kFileNotFound;
    case LIBUSB_ERROR_TIMEOUT:
      return win32::kTimeout;
    case LIBUSB_ERROR_OVERFLOW:
      return win32::kMoreData;
    case LIBUSB_ERROR_INVALID_PARAM:
      return win32::kInvalidParameter;
    case LIBUSB_ERROR_INTERRUPTED:
      return win32::kOperationAborted;
    case LIBUSB_ERROR_NO_MEM:
      return win32::kNotEnoughMemory;
    case LIBUSB_ERROR_NOT_SUPPORTED:
      return win32::kNotSupported;
    default:
      return win32::kGenFailure;  // IO, PIPE (stall), OTHER
  }
}

// Transfer statuses are a separate enumeration from libusb's error codes, so a status must go here
// and never to Win32FromLibusb, where the same integer means something else.
std::uint32_t Win32FromLibusbTransferStatus(int transferStatus) noexcept {
  switch (transferStatus) {
    case LIBUSB_TRANSFER_COMPLETED:
      return win32::kSuccess;
    case LIBUSB_TRANSFER_TIMED_OUT:
      return win32::kTimeout;
    case LIBUSB_TRANSFER_CANCELLED:
      return win32::kOperationAborted;
    case LIBUSB_TRANSFER_NO_DEVICE:
      return win32::kDeviceNotConnected;
    case LIBUSB_TRANSFER_OVERFLOW:
      return win32::kMoreData;
    default:
      return win32::kGenFailure;  // ERROR, STALL
  }
}

// Reads errno before any other call can change it, and returns the mapped number so a caller can
// set and return it in one step.
std::uint32_t SetLastErrorFromErrno() noexcept {
  const std::uint32_t error = Win32FromErrno(errno);
  SetLastError(error);
  return error;
}

}  // namespace platform
