// The fixed delays and bounds of the device engine (the command time-outs
// are in the command table).  Entries of the library's timing table, so
// tests shorten them with SYSTEM_TIMING or SetTimingOverrides.
#pragma once

#include "platform/timing.hpp"

namespace spectrometer::hx2040::timing {

// How long the device thread sleeps when nothing is due (it wakes earlier
// for an event, a command's deadline or the log-level re-read).
inline constexpr platform::Timing kIdleWait{"hx2040", "deviceIdleWait", 10000};
// The pause between two attempts to open a port that answered 121 or 1256.
inline constexpr platform::Timing kOpenRetryWait{"hx2040", "openRetryWait", 500};
// The pause between opening a port and asking the device who it is.
inline constexpr platform::Timing kConnectSettle{"hx2040", "connectSettle", 100};
// What bounds the two commands the device may take long for and the
// protocol gives no time-out (writing spectra to the memory card, deleting
// a directory): without an answer by then the caller gets -6.
inline constexpr platform::Timing kSaveSpectraSdBound{"hx2040", "saveSpectraSdBound", 60000};
inline constexpr platform::Timing kDeleteDirectoryBound{"hx2040", "deleteDirectoryBound", 60000};
// How long a scan that arrives in pieces waits for its next piece: a scan
// whose pieces stop coming for this long after its last one is refused as
// a short scan.  Longer than the largest scan (4,114 samples of 32-bit
// sums, 16,464 bytes) takes on a 115,200-baud line (about 1.43 s), so no
// piece of a slow line comes later than this after the one before it;
// short against the waits a measurement's caller and commands allow.
inline constexpr platform::Timing kScanPieceWait{"hx2040", "scanPieceWait", 2000};
// After the stop of a restart, how long the line stays without a message
// of a scan begun before it (beyond the time its bytes still take on a
// 115,200-baud line) before the device is taken to have dropped that scan.
inline constexpr platform::Timing kEarlierScanQuiet{"hx2040", "earlierScanQuiet", 100};

}  // namespace spectrometer::hx2040::timing
