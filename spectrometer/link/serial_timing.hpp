// The delays and time-outs of the serial transport (timing-table entries;
// tests shorten them).
#pragma once

#include "platform/timing.hpp"

namespace spectrometer::link {

// How long OpenPort waits for its receive thread to report ready.
template <class Form>
inline constexpr platform::Timing kSerialReadyWait{Form::kTimingLibrary, "serialReadyWait", 1000};

// The deadline of one write attempt: this many ms per byte still to write,
// plus the constant.
template <class Form>
inline constexpr platform::Timing kSerialWriteMsPerByte{Form::kTimingLibrary,
                                                        "serialWriteMsPerByte", 1};
template <class Form>
inline constexpr platform::Timing kSerialWriteConstant{Form::kTimingLibrary, "serialWriteConstant",
                                                       100};

// The quiet time that ends a read block (HX110 form: the receiver reads in
// blocks, as the port's read-interval time-out cut them).
template <class Form>
inline constexpr platform::Timing kSerialReadInterval{Form::kTimingLibrary, "serialReadInterval",
                                                      50};

}  // namespace spectrometer::link
