#include "spectrometer/hx2040/engine/sequence.hpp"

namespace spectrometer::hx2040 {

namespace {
SequenceCounter librarySequence;  // constant-initialised: 0 before any code of the library runs
}

SequenceCounter& LibrarySequence() noexcept { return librarySequence; }

}  // namespace spectrometer::hx2040
