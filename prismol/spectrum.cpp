/*
 * Resizes an embedded spectrum: it clears the block's measurement fields, then reallocates the
 * buffers its kind uses, and writes the new size last.
 */
#include "prismol/spectrum.hpp"

#include "prismol/log_text.hpp"
#include "prismol/private_logger.hpp"

namespace prismol {

namespace {
template <class T>
void Reallocate(std::vector<T>& buffer, std::uint16_t n) {
  // Swapping with an empty vector releases the capacity, which clear would keep; n of 0 leaves the
  // buffer empty.
  std::vector<T>().swap(buffer);
  if (n > 0) buffer.assign(n, T{});
}
}  // namespace

void Spectrum::ResetData(std::uint16_t n) {
  block_.specType = 0;
  block_.startPix = 0;
  block_.endPix = 0;
  block_.average = 0;
  block_.intTime = 0.0f;
  block_.channel = 0;
  block_.smooth = 0;
  block_.valid = 0;
  Reallocate(buffers_.wavelength, n);
  Reallocate(buffers_.counts, n);
  Reallocate(buffers_.saturated, n);
  if (n > 0) {
    PRISMOL_LOG(SpectrumLog(), LogLevel::kTrace, "resetData -- Spektrumgrösse WL, C, S auf %d Pixel alloziert", n);
  }
  // Reference and sample spectra also get dark counts; only a sample gets reference counts,
  // transmittance and absorbance.
  const bool reference = block_.kind == kKindReference;
  const bool sample = block_.kind == kKindSample;
  if (reference || sample) {
    Reallocate(buffers_.countsDark, n);
    if (n > 0) {
      PRISMOL_LOG(reference ? ReferenceSpectrumLog() : SampleSpectrumLog(), LogLevel::kDebug,
                  "resetData -- Spektrumgrösse CD auf %d Pixel alloziert", n);
    }
  }
  if (sample) {
    Reallocate(buffers_.countsRef, n);
    Reallocate(buffers_.transmittance, n);
    Reallocate(buffers_.absorbance, n);
  }
  block_.size = n;
}

}  // namespace prismol
