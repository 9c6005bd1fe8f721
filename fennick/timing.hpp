// Fennick's delays, time-outs and limits.  The time-outs are timing-table
// entries (platform/timing.hpp), so tests and SYSTEM_TIMING shorten them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/timing.hpp"

namespace fennick {

// One bulk OUT write of a flush.
inline constexpr platform::Timing kWriteTimeout{"fennick", "writeTimeout", 10000};
// One vendor control request.
inline constexpr platform::Timing kVendorTimeout{"fennick", "vendorTimeout", 5000};
// One bulk IN read, until the host sets its own read time-out.
inline constexpr platform::Timing kReadTimeout{"fennick", "readTimeout", 10000};

// The wait between two looks at an empty interrupt queue by a host read
// (kReadLooks looks in all, about 3 s).
inline constexpr platform::Timing kReadLookInterval{"fennick", "readLookInterval", 5};
inline constexpr int kReadLooks = 600;
// While a removed connection waits for the calls inside it to leave, its
// transfers are cancelled again at this interval (a call may have started
// one just as the first cancel came).
inline constexpr platform::Timing kRemovalRecancel{"fennick", "removalRecancel", 10};
// The library's end (unload or process exit) waits at most this long for
// the calls inside its connections to leave after their cancellation; a
// call still inside then (a thread parked by an exiting JVM) is abandoned
// with its connection, which is neither closed nor freed under it.
inline constexpr platform::Timing kEndWait{"fennick", "endWait", 2000};

// Bytes the interrupt queue holds at most while the host does not read it;
// an event packet that does not fit is dropped whole.
inline constexpr std::size_t kInterruptQueueLimit = 1024 * 1024;

// The read time-out in effect: the host's setting, else the table's.
std::uint32_t ReadTimeoutMs() noexcept;
// The host's read time-out (0 falls back to the table's).
void SetReadTimeoutMs(std::uint32_t ms) noexcept;

}  // namespace fennick
