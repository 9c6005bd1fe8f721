// An embedded spectrum: its fields in the shared record, its buffers in
// this process's shadow.  Operations that differ by class dispatch on the
// kind stored in the block.
#pragma once

#include <cstdint>

#include "prismol/layout.hpp"
#include "prismol/record_shadow.hpp"

namespace prismol {

class Spectrum {
 public:
  Spectrum(SpectrumBlock& block, SpectrumBuffers& buffers) noexcept : block_(block), buffers_(buffers) {}

  // Clears the measurement fields (offset and time stamp stay), releases
  // the buffers of the kind and, for n > 0, allocates n zeroed values each.
  void ResetData(std::uint16_t n);
  void Resize(std::uint16_t n) { ResetData(n); }

  SpectrumBlock& Block() noexcept { return block_; }
  SpectrumBuffers& Buffers() noexcept { return buffers_; }

 private:
  SpectrumBlock& block_;
  SpectrumBuffers& buffers_;
};

}  // namespace prismol
