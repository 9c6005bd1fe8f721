// A synchronous transfer built from one asynchronous transfer, for the
// backends' DeviceHandle::Transfer.
#pragma once

#include "platform/usb/backend.hpp"

namespace platform::usb {

// Submits one transfer of buffer.size() bytes on `endpoint` and waits for it;
// after timeoutMs (0: no limit) cancels it and reports kTimeout with the bytes
// moved so far.  IN data lands in `buffer`.
TransferResult RunSyncTransfer(DeviceHandle& handle, std::uint8_t endpoint,
                               std::span<std::uint8_t> buffer, std::uint32_t timeoutMs) noexcept;

}  // namespace platform::usb
