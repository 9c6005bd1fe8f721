// The delays and time-outs of the USB transports (timing-table entries;
// tests shorten them).
#pragma once

#include "platform/timing.hpp"

namespace spectrometer::link {

// The receive thread's pause before its first read.
template <class Form>
inline constexpr platform::Timing kUsbFirstReadPause{Form::kTimingLibrary, "usbFirstReadPause",
                                                     1100};
// How long OpenPort waits for the receive thread's first read to be pending.
template <class Form>
inline constexpr platform::Timing kUsbReadyWait{Form::kTimingLibrary, "usbReadyWait", 2500};
// How long one OUT attempt of a send may stay pending.
template <class Form>
inline constexpr platform::Timing kUsbWriteTimeout{Form::kTimingLibrary, "usbWriteTimeout", 1000};
// The silence inside a frame after which the frame is delivered as it came.
template <class Form>
inline constexpr platform::Timing kUsbFrameSilence{Form::kTimingLibrary, "usbFrameSilence", 50};
// The pause after a first OUT submission refused with 233 (pipe not connected).
template <class Form>
inline constexpr platform::Timing kUsbPipeNotConnectedPause{Form::kTimingLibrary,
                                                            "usbPipeNotConnectedPause", 300};

}  // namespace spectrometer::link
