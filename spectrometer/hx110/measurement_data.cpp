/*
 * Holds one spectrometer's measurement state: raw device blocks copied in per channel, working
 * arrays sized by Allocate, and the processed values that the readers hand out. Normal, averaged
 * and stored scans each decode little-endian counts or sums from their blocks into work_,
 * optionally apply dynamic dark correction, fill the sums and values arrays and smooth them. A
 * scan sets dataReady_ once the configured number of passes is counted. One mutex guards all
 * state: CopyIntoBlock, processing and readers each take it. Allocate builds its arrays before
 * taking the lock and swaps them in.
 */
#include "spectrometer/hx110/measurement_data.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace spectrometer::hx110 {

namespace {

// Saturates a 64-bit result to the int32 range, so a sum or difference stored into a 32-bit array
// pins at the limit instead of wrapping.
constexpr std::int32_t ClampToI32(std::int64_t v) noexcept {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// (1 - f) x stored + f x new, truncated toward zero and clamped to the
// level's type (a factor outside 0 to 1 can leave its range).
template <typename Level>
Level BlendLevel(Level stored, std::int64_t fresh, float factor) noexcept {
  const double f = factor;
  // Example: stored 100, fresh 120, factor 0.25 gives 0.75 x 100 + 0.25 x 120 = 105.
  const double blended =
      std::trunc((1.0 - f) * static_cast<double>(stored) + f * static_cast<double>(fresh));
  // The limits are compared as doubles; both int16 and int32 limits are exactly representable, so
  // the clamp is exact.
  constexpr double lo = static_cast<double>(std::numeric_limits<Level>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<Level>::max());
  if (!(blended > lo)) return std::numeric_limits<Level>::min();  // also NaN
  if (blended >= hi) return std::numeric_limits<Level>::max();
  return static_cast<Level>(static_cast<std::int64_t>(blended));
}

// The dynamic dark correction of one channel: the 14 leading values pass
// unchanged and give a new level per parity (sum without minimum and
// maximum, over the five left); every further value loses the blended level
// of its parity.  Sums and differences in 64 bits.
template <typename Level, typename Read>
void CorrectDark(Read raw, std::int32_t* work, std::uint32_t n, DarkLevels<Level>& levels,
                 float factor) noexcept {
  // Index 0 collects the even positions and index 1 the odd ones. Low and high start at the
  // opposite extremes so the first value replaces them.
  std::int64_t sum[2] = {0, 0};
  std::int64_t low[2] = {std::numeric_limits<std::int64_t>::max(),
                         std::numeric_limits<std::int64_t>::max()};
  std::int64_t high[2] = {std::numeric_limits<std::int64_t>::min(),
                          std::numeric_limits<std::int64_t>::min()};
  for (std::uint32_t i = 0; i < kDarkValues; ++i) {
    const std::int64_t v = raw(i);
    const std::uint32_t p = i & 1u;
    sum[p] += v;
    low[p] = std::min(low[p], v);
    high[p] = std::max(high[p], v);
    // The leading dark values go into work unchanged, apart from the clamp.
    work[i] = ClampToI32(v);
  }
  // Example: even values 10, 12, 11, 30, 9, 11, 12 sum to 95; dropping 9 and 30 leaves 56, and 56
  // / 5 = 11 after integer division, which is then blended into the stored level.
  levels.even =
      BlendLevel<Level>(levels.even, (sum[0] - low[0] - high[0]) / kDarkValuesKept, factor);
  levels.odd = BlendLevel<Level>(levels.odd, (sum[1] - low[1] - high[1]) / kDarkValuesKept, factor);
  // The levels just blended, not the previous ones, are subtracted. Results can go negative and
  // are only clamped to int32.
  const std::int64_t level[2] = {levels.even, levels.odd};
  // Callers ensure that n is at least kDarkValues and that work has room for n values.
  for (std::uint32_t i = kDarkValues; i < n; ++i) work[i] = ClampToI32(raw(i) - level[i & 1u]);
}

// Little-endian: byte 0 is the low byte.
std::uint16_t ReadU16(const std::uint8_t* p) noexcept {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
// Assembled in unsigned arithmetic, so shifting into the top byte stays well defined before the
// cast to signed.
std::int32_t ReadI32(const std::uint8_t* p) noexcept {
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
      (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24));
}
// Little-endian counterpart of ReadU16.
void WriteU16(std::uint8_t* p, std::uint16_t v) noexcept {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
// Little-endian counterpart of ReadI32; the value goes through its unsigned form so negative sums
// keep their bit pattern.
void WriteI32(std::uint8_t* p, std::int32_t v) noexcept {
  const auto u = static_cast<std::uint32_t>(v);
  for (int b = 0; b < 4; ++b) p[b] = static_cast<std::uint8_t>(u >> (8 * b));
}

}  // namespace

MeasurementData::MeasurementData() noexcept = default;

// Returns false, leaving the current arrays and sizes untouched, when the sizes are out of range
// or any array cannot be allocated.
bool MeasurementData::Allocate(std::uint8_t detectorType, std::uint32_t pixels,
                               std::uint32_t channels, std::uint32_t storedScans) noexcept {
  if (pixels == 0 || pixels > kMaxPixels || channels == 0 || channels > kMaxChannels) return false;
  // Built before the lock is taken, so a failing allocation never disturbs readers or the current
  // arrays.
  Arrays fresh;
  try {
    // size_t arithmetic keeps pixels x channels from overflowing 32 bits.
    const std::size_t perChannel = std::size_t{pixels} * channels;
    const std::size_t valueEntries = ValueArrayEntries(pixels, channels, storedScans);
    fresh.sums.assign(valueEntries, 0);
    fresh.values.assign(valueEntries, 0.0);
    fresh.saturated.assign(perChannel, 0);
    fresh.firstPassCounts.assign(perChannel, 0);
    fresh.firstPassValues.assign(perChannel, 0);
    fresh.storedHeaders.assign(std::size_t{storedScans} * kStoredHeaderSize, 0);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  Arrays old;
  {
    std::lock_guard lock(lock_);
    // From here, fresh holds the previous arrays.
    std::swap(arrays_, fresh);
    detectorType_ = detectorType;
    pixels_ = pixels;
    channels_ = channels;
    storedCapacity_ = storedScans;
    // A zero stride makes GetMultiScopeData fall back to ValueCount(0) until a stored scan is
    // written.
    storedStride_ = 0;
    allocated_ = true;
    dataReady_ = false;
    // Every normal block gets the two initial header words, at bytes 1 to 2 and 3 to 4.
    for (auto& block : normalBlocks_) {
      WriteU16(block.data() + 1, kInitialFirstHeaderWord);
      WriteU16(block.data() + 3, kInitialSecondHeaderWord);
    }
    // Moves the previous arrays into old, which is destroyed when the function returns.
    std::swap(old, fresh);
  }
  return true;  // the previous arrays are freed here, outside the lock
}

// old is declared before the lock_guard, so it is destroyed after the lock is released. The
// previous arrays are freed outside the lock. pixels_, channels_ and the selections are kept.
void MeasurementData::Free() noexcept {
  Arrays old;
  std::lock_guard lock(lock_);
  std::swap(old, arrays_);
  allocated_ = false;
  storedCapacity_ = 0;
  storedStride_ = 0;
  dataReady_ = false;
}

bool MeasurementData::Allocated() const {
  std::lock_guard lock(lock_);
  return allocated_;
}

void MeasurementData::SetSelection(std::uint8_t channel, std::uint32_t start, std::uint32_t stop) {
  if (channel >= kMaxChannels) return;
  std::lock_guard lock(lock_);
  selection_[channel] = {start, stop};
}

std::pair<std::uint32_t, std::uint32_t> MeasurementData::Selection(std::uint8_t channel) const {
  // An invalid channel reports stop below start, which OutputLength and ReadChannel treat as an
  // empty selection.
  if (channel >= kMaxChannels) return {1, 0};
  std::lock_guard lock(lock_);
  return selection_[channel];
}

ChannelValues MeasurementData::Values(std::uint8_t channel) const {
  if (channel >= kMaxChannels) return {};
  std::lock_guard lock(lock_);
  const auto [start, stop] = selection_[channel];
  return ValuesOfChannel(detectorType_, pixels_, start, stop);
}

// Only the allocated channels (channels_) are checked, not every selection slot.
bool MeasurementData::AnyRealPixels() const {
  std::lock_guard lock(lock_);
  for (std::uint32_t c = 0; c < channels_; ++c) {
    const auto [start, stop] = selection_[c];
    if (ValuesOfChannel(detectorType_, pixels_, start, stop).realPixels) return true;
  }
  return false;
}

void MeasurementData::SetHalfWidth(std::uint8_t channel, std::uint16_t halfWidth) {
  if (channel >= kMaxChannels) return;
  std::lock_guard lock(lock_);
  halfWidths_[channel] = halfWidth;
}

// Takes no lock; callers hold lock_. The span covers the whole fixed-size block of that kind.
std::span<std::uint8_t> MeasurementData::BlockSpan(BlockKind kind, std::uint8_t channel) noexcept {
  if (channel >= kMaxChannels) return {};
  switch (kind) {
    case BlockKind::kNormal:
      return normalBlocks_[channel];
    case BlockKind::kStored:
      return storedBlocks_[channel];
    case BlockKind::kAveraged:
      return averagedBlocks_[channel];
  }
  return {};
}

// Copies at most up to the block's end and returns the number of bytes written. Example: a
// 100-byte block, offset 90 and 20 bytes copies 10.
std::size_t MeasurementData::CopyIntoBlock(BlockKind kind, std::uint8_t channel, std::size_t offset,
                                           std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(lock_);
  const std::span<std::uint8_t> block = BlockSpan(kind, channel);
  if (offset >= block.size()) return 0;
  const std::size_t n = std::min(bytes.size(), block.size() - offset);
  if (n > 0) std::memcpy(block.data() + offset, bytes.data(), n);
  return n;
}

// --- Processing (under the data lock) --------------------------------------------

std::uint32_t MeasurementData::ValueCount(std::uint8_t channel) const {
  // Bounded by channels_, not kMaxChannels. Like the other helpers in this section, it expects the
  // caller to hold lock_.
  if (channel >= channels_) return 0;
  const auto [start, stop] = selection_[channel];
  const std::int64_t values = ValuesOfChannel(detectorType_, pixels_, start, stop).values;
  // A channel never holds more values than its row of the arrays.
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(values, 0, pixels_));
}

// For ILX detector types, the first kIlxLeadingValues positions are excluded from smoothing.
std::uint32_t MeasurementData::Lead() const noexcept {
  return IsIlx(detectorType_) ? static_cast<std::uint32_t>(kIlxLeadingValues) : 0;
}

// Reads the i-th 16-bit count after the block header. The stored kind reads the stored block; any
// other kind reads the normal block. i must stay below the channel's ValueCount.
std::uint16_t MeasurementData::Count(BlockKind kind, std::uint8_t channel,
                                     std::size_t i) const noexcept {
  const auto& block = kind == BlockKind::kStored ? storedBlocks_[channel] : normalBlocks_[channel];
  return ReadU16(block.data() + kBlockValuesOffset + i * kCountBytes);
}

// Reads the i-th 32-bit sum from the channel's averaged block.
std::int32_t MeasurementData::Sum(std::uint8_t channel, std::size_t i) const noexcept {
  return ReadI32(averagedBlocks_[channel].data() + kBlockValuesOffset + i * kSumBytes);
}

// Each channel's work row starts at c x kMaxPixels. countDark_[c] persists between calls, so the
// dark level is a running blend across scans.
void MeasurementData::CountWorkValues(BlockKind kind, const PassSettings& settings) {
  for (std::uint32_t c = 0; c < channels_; ++c) {
    const std::uint32_t n = ValueCount(static_cast<std::uint8_t>(c));
    if (n == 0) continue;
    std::int32_t* work = &work_[std::size_t{c} * kMaxPixels];
    const auto channel = static_cast<std::uint8_t>(c);
    // Dark correction needs all kDarkValues leading values; shorter channels get the raw counts.
    if (settings.dynamicDark && n >= kDarkValues) {
      CorrectDark<std::uint16_t>([&](std::uint32_t i) { return Count(kind, channel, i); }, work, n,
                                 countDark_[c], settings.darkFactor);
    } else {
      for (std::uint32_t i = 0; i < n; ++i) work[i] = Count(kind, channel, i);
    }
  }
}

// Replaces values[first..last] in place with the mean of the 2h+1 values centred on each position.
// Values outside that range are left unchanged.
void MeasurementData::Smooth(double* values, std::uint32_t n, std::uint16_t halfWidth) {
  const std::int64_t h = halfWidth;
  // Skips when h is zero or too wide. Example: with n = 100, n/2 - 2 = 48, so h up to 47 smooths.
  if (h <= 0 || h >= static_cast<std::int64_t>(n / 2) - 2) return;
  // first keeps every window from reaching before the leading values; last keeps it within n.
  const std::int64_t first = h + Lead();
  const std::int64_t last = static_cast<std::int64_t>(n) - h - 1;
  const double width = static_cast<double>(2 * h + 1);
  // Results go to smoothed_ first, so each window reads unsmoothed neighbours.
  for (std::int64_t i = first; i <= last; ++i) {
    double sum = 0.0;
    for (std::int64_t j = i - h; j <= i + h; ++j) sum += values[j];
    smoothed_[static_cast<std::size_t>(i)] = sum / width;
  }
  for (std::int64_t i = first; i <= last; ++i) values[i] = smoothed_[static_cast<std::size_t>(i)];
}

// Counts one pass. With passes set to zero, the first call already finishes. dataReady_ is set
// only when finished.
void MeasurementData::Complete(const PassSettings& settings, PassProgress& progress, bool& done) {
  ++progress.passesDone;
  done = progress.passesDone >= settings.passes;
  if (done) dataReady_ = true;
}

bool MeasurementData::ProcessNormalScan(const PassSettings& settings, PassProgress& progress) {
  std::lock_guard lock(lock_);
  if (!allocated_) return false;
  CountWorkValues(BlockKind::kNormal, settings);
  // The first pass overwrites sums and saturation flags left over from an earlier measurement.
  const bool firstPass = progress.passesDone == 0;
  const bool remeasure = progress.remeasure;
  const std::uint8_t mode = settings.saturationMode;
  bool saturatedSeen = false;
  for (std::uint32_t c = 0; c < channels_; ++c) {
    const auto channel = static_cast<std::uint8_t>(c);
    const std::uint32_t n = ValueCount(channel);
    const std::size_t base = std::size_t{c} * pixels_;
    const std::int32_t* work = &work_[std::size_t{c} * kMaxPixels];
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint16_t r = Count(BlockKind::kNormal, channel, i);
      const std::int32_t w = work[i];
      const std::size_t at = base + i;
      // A re-measure pass leaves the sums alone; Merge adjusts them instead.
      if (!remeasure) {
        arrays_.sums[at] = firstPass ? w : ClampToI32(std::int64_t{arrays_.sums[at]} + w);
      }
      // Detect mode: the first pass sets the flag to 1 at full scale and to 0 below it. Later
      // passes add 1 for each full-scale reading.
      if (mode == saturation::kDetect) {
        if (firstPass) {
          if (r == kFullScale)
            arrays_.saturated[at] = 1;
          else if (r < kFullScale)
            arrays_.saturated[at] = 0;
        } else if (r == kFullScale) {
          arrays_.saturated[at] = ClampToI32(std::int64_t{arrays_.saturated[at]} + 1);
        }
      } else if (mode == saturation::kOff) {
        if (firstPass) arrays_.saturated[at] = 0;
      } else if (mode == saturation::kCorrect && !remeasure) {
        if (firstPass) arrays_.saturated[at] = 0;
        arrays_.firstPassCounts[at] = r;
        arrays_.firstPassValues[at] = w;
        saturatedSeen = saturatedSeen || r == kFullScale;
      }
    }
  }
  // In correct mode a re-measure pass records nothing, so saturatedSeen stays false and the
  // re-measure state clears below.
  if (remeasure) Merge(settings);
  progress.remeasure = saturatedSeen;
  // A passes setting of zero is treated as one.
  const std::uint32_t passes = std::max<std::uint32_t>(settings.passes, 1);
  const bool lastPass = progress.passesDone + 1 >= passes;
  // Values are computed only on the last pass and only when no re-measure is pending. Example:
  // passes = 1 with saturation gives call 1 with no values, then call 2 (the re-measure) computes
  // them and finishes.
  if (lastPass && !progress.remeasure) {
    // The accumulated sums are divided by the number of passes times kCountsPerReading.
    const double divisor = passes * kCountsPerReading;
    for (std::uint32_t c = 0; c < channels_; ++c) {
      const std::uint32_t n = ValueCount(static_cast<std::uint8_t>(c));
      if (n == 0) continue;
      const std::size_t base = std::size_t{c} * pixels_;
      for (std::uint32_t i = 0; i < n; ++i)
        arrays_.values[base + i] = arrays_.sums[base + i] / divisor;
      Smooth(&arrays_.values[base], n, halfWidths_[c]);
    }
  }
  bool done = false;
  // A pass that triggers a re-measure is not counted; the re-measure call counts it.
  if (!progress.remeasure) Complete(settings, progress, done);
  return done;
}

// The re-measure merge: every saturated value of the last normal pass keeps
// its first-pass value; each run of unsaturated values between saturated
// ones is compared, over the run and its bordering values, with the shorter
// re-measure pass: a re-measure that does not scale as expected marks the
// run as spoilt by its saturated neighbour (blooming), which then gives the
// run its value; otherwise the run keeps its own first-pass values.  The
// merged values replace the last normal pass's share of the sums.
void MeasurementData::Merge(const PassSettings& settings) {
  // t selects which direction of mismatch counts as spoilt; values below 2 never mark a run
  // spoilt.
  const std::uint32_t t = settings.integrationMs;
  for (std::uint32_t c = 0; c < channels_; ++c) {
    const auto channel = static_cast<std::uint8_t>(c);
    const std::uint32_t n = ValueCount(channel);
    if (n == 0) continue;
    const std::size_t base = std::size_t{c} * pixels_;
    // F and P are the last normal pass's counts and work values, G holds the saturation flags, and
    // M collects the merged values.
    const std::uint16_t* F = &arrays_.firstPassCounts[base];
    const std::int32_t* P = &arrays_.firstPassValues[base];
    std::int32_t* G = &arrays_.saturated[base];
    std::int32_t* M = merged_.data();
    // Channels without any full-scale count keep their sums unchanged.
    if (std::find(F, F + n, kFullScale) == F + n) continue;
    auto bump = [](std::int32_t& flag) { flag = ClampToI32(std::int64_t{flag} + 1); };
    // s marks the start of the current unsaturated run; -1 means no run is open.
    std::int64_t s = -1;
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(n); ++i) {
      M[i] = 0;
      if (F[i] < kFullScale && (i == 0 || F[i - 1] == kFullScale)) s = i;
      if (F[i] == kFullScale) {
        bump(G[i]);
        M[i] += P[i];
      }
      // A run closes at the first saturated value after it, or at the channel's last value.
      if (i > 0 && s >= 0 && ((F[i] == kFullScale && F[i - 1] < kFullScale) || i == n - 1)) {
        std::int64_t sumF = 0;
        std::int64_t sumR = 0;
        // The window includes the saturated value before the run (when there is one) and the
        // closing value at i.
        for (std::int64_t j = s == 0 ? 0 : s - 1; j <= i; ++j) {
          sumF += F[j];
          // The current normal block holds the re-measure pass's counts.
          sumR += Count(BlockKind::kNormal, channel, static_cast<std::size_t>(j));
        }
        // The closing value belongs to the run only when it is the unsaturated last value.
        const std::int64_t runEnd = (i == n - 1 && F[i] < kFullScale) ? i : i - 1;
        // With t == 2, a lower re-measure sum marks the run spoilt; with t above 2, a higher one
        // does.
        const bool spoilt = (t == 2 && sumR < sumF) || (t > 2 && sumR > sumF);
        for (std::int64_t j = s; j <= runEnd; ++j) {
          if (F[j] >= kFullScale) continue;
          // A spoilt run takes the left neighbour's value. A run starting at 0 takes the right
          // neighbour's value when that is saturated; otherwise M stays 0.
          if (spoilt) {
            if (s > 0)
              M[j] += P[s - 1];
            else if (F[i] == kFullScale)
              M[j] += P[i];
            bump(G[j]);
          } else {
            M[j] += P[j];
          }
        }
        s = -1;
      }
    }
    std::int32_t* sums = &arrays_.sums[base];
    // Swaps the last pass's contribution for the merged one. Example: sum 300, P 100, M 120 gives
    // 320.
    for (std::uint32_t i = 0; i < n; ++i) sums[i] = ClampToI32(std::int64_t{sums[i]} - P[i] + M[i]);
  }
}

// The averaged sums arrive in two parts: pass 0 gives the first kSumsPerPart values, and later
// passes give the remainder, placed after them in work.
bool MeasurementData::ProcessAveragedScan(const PassSettings& settings, PassProgress& progress) {
  std::lock_guard lock(lock_);
  if (!allocated_) return false;
  const std::uint32_t passes = std::max<std::uint32_t>(settings.passes, 1);
  for (std::uint32_t c = 0; c < channels_; ++c) {
    const auto channel = static_cast<std::uint8_t>(c);
    const std::uint32_t n = ValueCount(channel);
    std::int32_t* work = &work_[std::size_t{c} * kMaxPixels];
    if (progress.passesDone == 0) {
      for (std::uint32_t j = 0; j < std::min(n, kSumsPerPart); ++j) work[j] = Sum(channel, j);
    } else {
      for (std::uint32_t j = 0; j + kSumsPerPart < n; ++j) work[kSumsPerPart + j] = Sum(channel, j);
    }
  }
  // On the last pass, the assembled work row is written back into the averaged block, so Sum and
  // CorrectDark read the complete sequence.
  if (progress.passesDone + 1 >= passes) {
    for (std::uint32_t c = 0; c < channels_; ++c) {
      const std::uint32_t n = ValueCount(static_cast<std::uint8_t>(c));
      const std::int32_t* work = &work_[std::size_t{c} * kMaxPixels];
      std::uint8_t* raw = averagedBlocks_[c].data() + kBlockValuesOffset;
      for (std::uint32_t i = 0; i < n; ++i) WriteI32(raw + std::size_t{i} * kSumBytes, work[i]);
    }
    // Dark correction overwrites the work rows that were just written back. The raw sums remain in
    // the blocks for the saturation check.
    if (settings.dynamicDark) {
      for (std::uint32_t c = 0; c < channels_; ++c) {
        const auto channel = static_cast<std::uint8_t>(c);
        const std::uint32_t n = ValueCount(channel);
        if (n < kDarkValues) continue;
        CorrectDark<std::int32_t>([&](std::uint32_t i) { return Sum(channel, i); },
                                  &work_[std::size_t{c} * kMaxPixels], n, sumDark_[c],
                                  settings.darkFactor);
      }
    }
    // A sum equal to averages x kFullScale was full scale in every average.
    const std::int64_t fullScale = std::int64_t{settings.averages} * kFullScale;
    const double divisor = settings.averages * kCountsPerReading;
    const std::uint8_t mode = settings.saturationMode;
    for (std::uint32_t c = 0; c < channels_; ++c) {
      const auto channel = static_cast<std::uint8_t>(c);
      const std::uint32_t n = ValueCount(channel);
      if (n == 0) continue;
      const std::size_t base = std::size_t{c} * pixels_;
      const std::int32_t* work = &work_[std::size_t{c} * kMaxPixels];
      for (std::uint32_t i = 0; i < n; ++i) {
        const std::int64_t r = Sum(channel, i);
        const std::size_t at = base + i;
        // Detect and correct modes flag full-scale sums. Off mode clears every flag, and detect
        // mode clears flags below full scale. Correct mode leaves other flags as they were.
        if ((mode == saturation::kDetect || mode == saturation::kCorrect) && r == fullScale) {
          arrays_.saturated[at] = 1;
        } else if (mode == saturation::kOff || (mode == saturation::kDetect && r < fullScale)) {
          arrays_.saturated[at] = 0;
        }
        // Unlike normal scans, the sums here hold the possibly dark-corrected values of this scan
        // only.
        arrays_.sums[at] = work[i];
        arrays_.values[at] = work[i] / divisor;
      }
      Smooth(&arrays_.values[base], n, halfWidths_[c]);
    }
  }
  bool done = false;
  Complete(settings, progress, done);
  return done;
}

// Each call stores one scan of channel 0 into slice k = passesDone, using m values per slice.
bool MeasurementData::ProcessStoredScan(const PassSettings& settings, PassProgress& progress) {
  std::lock_guard lock(lock_);
  if (!allocated_) return false;
  const std::uint32_t k = progress.passesDone;
  CountWorkValues(BlockKind::kStored, settings);
  const std::uint32_t m = ValueCount(0);
  const std::size_t begin = std::size_t{k} * m;
  // A scan beyond what the arrays were sized for is not stored.
  if (m > 0 && k < storedCapacity_ && begin + m <= arrays_.sums.size()) {
    // Records the slice width that the readers use to locate scans.
    storedStride_ = m;
    for (std::uint32_t i = 0; i < m; ++i) {
      arrays_.sums[begin + i] = work_[i];
      // Stored values are scaled per reading, not averaged over passes.
      arrays_.values[begin + i] = work_[i] / kCountsPerReading;
    }
    const auto& block = storedBlocks_[0];
    // Header layout: byte 0 and bytes 1 to 2 copied from the block, the selection start and stop
    // truncated to 16 bits at bytes 3 and 5, and block bytes 3 to 4 at byte 7, which
    // GetMultiScopeData returns as the label.
    std::uint8_t* header = &arrays_.storedHeaders[std::size_t{k} * kStoredHeaderSize];
    header[0] = block[0];
    std::memcpy(header + 1, block.data() + 1, 2);
    WriteU16(header + 3, static_cast<std::uint16_t>(selection_[0].first));
    WriteU16(header + 5, static_cast<std::uint16_t>(selection_[0].second));
    std::memcpy(header + 7, block.data() + 3, 2);
    Smooth(&arrays_.values[begin], m, halfWidths_[0]);
  }
  bool done = false;
  // The pass is counted even when its slice could not be stored.
  Complete(settings, progress, done);
  return done;
}

void MeasurementData::MarkReady() {
  std::lock_guard lock(lock_);
  // Ready can only be set while arrays exist; Free and Allocate clear it.
  if (allocated_) dataReady_ = true;
}

void MeasurementData::ClearReady() {
  std::lock_guard lock(lock_);
  dataReady_ = false;
}

// --- Readers -----------------------------------------------------------------------

std::size_t MeasurementData::OutputLength(std::uint8_t channel) const {
  // Inclusive count: start 10 and stop 19 give 10, and stop below start gives 0.
  if (channel >= kMaxChannels) return 0;
  std::lock_guard lock(lock_);
  const auto [start, stop] = selection_[channel];
  return stop >= start ? std::size_t{stop} - start + 1 : 0;
}

template <typename T, typename Fill>
bool MeasurementData::ReadChannel(std::uint8_t channel, std::span<T> out, Fill fill) const {
  if (!dataReady_.load() || !allocated_ || channel >= channels_) return false;
  const auto [start, stop] = selection_[channel];
  if (stop < start) return true;
  const ChannelValues cv = ValuesOfChannel(detectorType_, pixels_, start, stop);
  // d is the selection width clipped to out. Only the values after the leading ones are available,
  // and at most d of them are copied. Slots of out beyond d are not written.
  const std::size_t d = std::min<std::size_t>(std::size_t{stop} - start + 1, out.size());
  const std::size_t have = static_cast<std::size_t>(std::max<std::int64_t>(cv.values - cv.lead, 0));
  fill(out.first(d), static_cast<std::size_t>(cv.lead), std::min(have, d));
  return true;
}

bool MeasurementData::GetScopeData(std::uint8_t channel, std::span<double> out) const {
  std::lock_guard lock(lock_);
  return ReadChannel(channel, out, [&](std::span<double> to, std::size_t lead, std::size_t copied) {
    // Copying starts after the leading values of the channel's row and never runs past the row.
    // The rest of the window is zero-filled.
    const std::size_t base = std::size_t{channel} * pixels_ + lead;
    const std::size_t avail =
        std::min(copied, std::size_t{pixels_} - std::min<std::size_t>(lead, pixels_));
    std::fill(
        std::copy_n(arrays_.values.begin() + static_cast<std::ptrdiff_t>(base), avail, to.begin()),
        to.end(), 0.0);
  });
}

bool MeasurementData::GetSaturatedPixels(std::uint8_t channel, std::span<std::int32_t> out) const {
  std::lock_guard lock(lock_);
  return ReadChannel(
      channel, out, [&](std::span<std::int32_t> to, std::size_t lead, std::size_t copied) {
        // Same bounds as GetScopeData, applied to the saturation flags.
        const std::size_t base = std::size_t{channel} * pixels_ + lead;
        const std::size_t avail =
            std::min(copied, std::size_t{pixels_} - std::min<std::size_t>(lead, pixels_));
        std::fill(std::copy_n(arrays_.saturated.begin() + static_cast<std::ptrdiff_t>(base), avail,
                              to.begin()),
                  to.end(), 0);
      });
}

bool MeasurementData::GetMultiScopeData(std::uint32_t scan, std::uint32_t* label,
                                        std::span<double> out) const {
  std::lock_guard lock(lock_);
  if (!dataReady_.load() || !allocated_ || scan >= storedCapacity_) return false;
  // Before any stored scan is written, the current channel 0 value count is used as the stride.
  const std::uint32_t m = storedStride_ != 0 ? storedStride_ : ValueCount(0);
  return ReadChannel(
      std::uint8_t{0}, out, [&](std::span<double> to, std::size_t lead, std::size_t copied) {
        // Within the scan's slice and the array, whatever the selection now is.
        const std::size_t begin = std::size_t{scan} * m + lead;
        const std::size_t sliceEnd = std::min(std::size_t{scan} * m + m, arrays_.values.size());
        // A begin at or past the slice end copies nothing, and the window is all zeros.
        const std::size_t avail = begin < sliceEnd ? std::min(copied, sliceEnd - begin) : 0;
        // Clamping begin to sliceEnd keeps the iterator inside the array when nothing is copied.
        std::fill(std::copy_n(arrays_.values.begin() +
                                  static_cast<std::ptrdiff_t>(std::min(begin, sliceEnd)),
                              avail, to.begin()),
                  to.end(), 0.0);
        // The label is written only when values were copied.
        if (copied > 0 && label != nullptr) {
          *label = ReadU16(&arrays_.storedHeaders[std::size_t{scan} * kStoredHeaderSize + 7]);
        }
      });
}

// Returns the running dark levels that normal and stored scans blend; an invalid channel gets
// default levels.
DarkLevels<std::uint16_t> MeasurementData::CountDarkLevels(std::uint8_t channel) const {
  if (channel >= kMaxChannels) return {};
  std::lock_guard lock(lock_);
  return countDark_[channel];
}

// Returns the running dark levels of the averaged sums; an invalid channel gets default levels.
DarkLevels<std::int32_t> MeasurementData::SumDarkLevels(std::uint8_t channel) const {
  if (channel >= kMaxChannels) return {};
  std::lock_guard lock(lock_);
  return sumDark_[channel];
}

}  // namespace spectrometer::hx110
