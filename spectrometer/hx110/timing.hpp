// The fixed delays and time-outs of the HX110 device engine (timing-table
// entries of the library "hx110"; tests shorten them).
#pragma once

#include "platform/timing.hpp"

namespace spectrometer::hx110 {

inline constexpr const char* kTimingLibrary = "hx110";

// How long an identification answer may take.
inline constexpr platform::Timing kIdentifyTimeout{kTimingLibrary, "identifyTimeout", 3000};
// How long the answer to a record write may take.
inline constexpr platform::Timing kWriteRecordTimeout{kTimingLibrary, "writeRecordTimeout", 5000};
// How long the answer to a settings command (and to a further channel's
// data request) may take.
inline constexpr platform::Timing kAnswerTimeout{kTimingLibrary, "answerTimeout", 1000};
// How long the device thread waits while no time-out is set (a timer of 0).
inline constexpr platform::Timing kIdleWait{kTimingLibrary, "idleWait", 10000};

}  // namespace spectrometer::hx110
