#include "spectrometer/hx2040/measure/measurement_result.hpp"

#include "spectrometer/hx2040/measure/measurement_kernels.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace spectrometer::hx2040 {

namespace {

// The dark pixels among a sensor's extra pixels: the first dark sample and
// how many there are (an even number, taken in even/odd pairs).
struct DarkPixels {
  std::uint8_t sensorType;
  std::size_t first;
  std::size_t count;
};
constexpr std::array<DarkPixels, 4> kDarkPixels{{{3, 2, 14}, {10, 2, 14}, {5, 0, 12}, {9, 0, 8}}};

// Of each pair's samples, the smallest and the largest are left out of the
// dark level.
constexpr std::size_t kTrimmedPerParity = 2;

constexpr float kPercent = 0.01f;

// The integration time whose suspect stretches are those that grow darker
// in the second scan; above it, those that grow brighter.
constexpr float kShortestSecondScanMs = 1.1f;

// Smoothing needs a range above this and a half width below range / 2 - 2.
constexpr std::size_t kSmallestSmoothedRange = 4;
constexpr std::size_t kSmoothMargin = 2;

const DarkPixels* FindDarkPixels(std::uint8_t sensorType) noexcept {
  for (const DarkPixels& entry : kDarkPixels) {
    if (entry.sensorType == sensorType) return &entry;
  }
  return nullptr;
}

// The new dark level: the previous one blended with the scan's by f,
// truncated and held inside the level's type.
template <class T>
T BlendLevel(T previous, std::uint64_t level, float f) noexcept {
  const double blended = (1.0 - static_cast<double>(f)) * static_cast<double>(previous) +
                         static_cast<double>(f) * static_cast<double>(level);
  if (!(blended > 0.0)) return 0;
  constexpr double kLargest = std::numeric_limits<T>::max();
  if (blended >= kLargest) return std::numeric_limits<T>::max();
  return static_cast<T>(blended);
}

// The defective-pixel list: entries up to the first that is not below
// `limit`, at most all of them.
std::span<const std::uint16_t> ListedBelow(std::span<const std::uint16_t> list,
                                           std::uint32_t limit) noexcept {
  const std::size_t entries = std::min(list.size(), kDefectivePixelEntries);
  std::size_t n = 0;
  while (n < entries && list[n] < limit) ++n;
  return list.first(n);
}

}  // namespace

MeasurementResultBase::MeasurementResultBase(std::uint16_t total, std::uint16_t range)
    : saturationFlags_(total),
      temporary_(std::min(total, range)),
      values_(std::min(total, range)),
      darkValues_(static_cast<std::size_t>(total - std::min(total, range))),
      total_(total),
      range_(std::min(total, range)) {}

void MeasurementResultBase::Smooth(std::uint16_t smoothPix) noexcept {
  const std::size_t range = range_;
  const std::size_t h = smoothPix;
  if (range <= kSmallestSmoothedRange || h == 0 || h + kSmoothMargin >= range / 2) return;
  const double width = static_cast<double>(2 * h + 1);
  const std::size_t end = range - h;
  BoxcarMeans(values_.data(), temporary_.data(), h, end, h, width);
  // The unsmoothed ends go along, and the two arrays change places.
  std::copy_n(values_.begin(), h, temporary_.begin());
  std::copy(values_.begin() + static_cast<std::ptrdiff_t>(end), values_.end(),
            temporary_.begin() + static_cast<std::ptrdiff_t>(end));
  values_.swap(temporary_);
}

template <class T>
MeasurementResult<T>::MeasurementResult(std::uint16_t total, std::uint16_t range)
    : MeasurementResultBase(total, range),
      raw_(total),
      working_(total),
      savedRaw_(total),
      savedWorking_(total) {}

template <class T>
bool MeasurementResult<T>::LoadSamples(std::span<const std::uint32_t> samples) noexcept {
  const std::size_t n = std::min(samples.size(), raw_.size());
  for (std::size_t k = 0; k < n; ++k) raw_[k] = static_cast<T>(samples[k]);
  return samples.size() == raw_.size();
}

template <class T>
void MeasurementResult<T>::DarkCorrection(bool enable, std::uint8_t sensorType,
                                          std::uint8_t forgetPercentage) noexcept {
  const std::size_t extra = Extra();
  const DarkPixels* dark = enable ? FindDarkPixels(sensorType) : nullptr;
  if (dark == nullptr || dark->first + dark->count > extra) {
    std::copy(raw_.begin(), raw_.end(), working_.begin());
    return;
  }
  std::copy(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(extra), working_.begin());

  // The figures start at the first dark pair, so the trimmed sums only ever
  // leave out samples they contain.
  const std::size_t first = dark->first;
  const std::size_t end = first + dark->count;
  std::uint64_t evenMin = raw_[first], evenMax = raw_[first], evenSum = 0;
  std::uint64_t oddMin = raw_[first + 1], oddMax = raw_[first + 1], oddSum = 0;
  for (std::size_t k = first; k + 1 < end; k += 2) {
    const std::uint64_t even = raw_[k];
    const std::uint64_t odd = raw_[k + 1];
    evenMin = std::min(evenMin, even);
    evenMax = std::max(evenMax, even);
    evenSum += even;
    oddMin = std::min(oddMin, odd);
    oddMax = std::max(oddMax, odd);
    oddSum += odd;
  }
  const std::uint64_t kept = dark->count / 2 - kTrimmedPerParity;
  const std::uint64_t evenLevel = (evenSum - evenMin - evenMax) / kept;
  const std::uint64_t oddLevel = (oddSum - oddMin - oddMax) / kept;

  const float f = static_cast<float>(forgetPercentage) * kPercent;
  previousEven_ = BlendLevel<T>(previousEven_, evenLevel, f);
  previousOdd_ = BlendLevel<T>(previousOdd_, oddLevel, f);

  const Working even = previousEven_;
  const Working odd = previousOdd_;
  std::size_t k = extra;
  for (; k + 1 < raw_.size(); k += 2) {
    working_[k] = static_cast<Working>(raw_[k]) - even;
    working_[k + 1] = static_cast<Working>(raw_[k + 1]) - odd;
  }
  if (k < raw_.size()) working_[k] = static_cast<Working>(raw_[k]) - even;  // an odd last sample
}

template <class T>
bool MeasurementResult<T>::SaturationDetection(
    std::uint8_t mode, std::uint32_t averages, float integrationTimeMs,
    std::uint32_t saturationValue, std::uint16_t startPixel,
    std::span<const std::uint16_t> defectivePixels) noexcept {
  const std::uint64_t scans = averages == 0 ? 1 : averages;
  std::uint64_t level = static_cast<std::uint64_t>(saturationValue) * scans;
  // A 16-bit level is the product modulo 2^16, as the samples carry it; a
  // 32-bit level beyond the sums' range matches no sample.
  if constexpr (sizeof(T) == sizeof(std::uint16_t)) level &= std::numeric_limits<T>::max();
  const auto saturated = [level](T sample) { return static_cast<std::uint64_t>(sample) == level; };

  switch (mode) {
    case kSaturationFlag: {
      if (level > std::numeric_limits<T>::max()) {
        std::fill(saturationFlags_.begin(), saturationFlags_.end(), 0);
      } else {
        // Plain pointers: a byte store may alias anything, the vectors' own
        // fields included, which would reload them for every sample.
        const T top = static_cast<T>(level);
        const T* raw = raw_.data();
        std::uint8_t* flags = saturationFlags_.data();
        const std::size_t n = raw_.size();
        for (std::size_t k = 0; k < n; ++k) flags[k] = raw[k] == top ? 1 : 0;
      }
      const std::uint32_t limit = static_cast<std::uint32_t>(startPixel) + range_ + 1;
      for (const std::uint16_t p : ListedBelow(defectivePixels, limit)) {
        if (p < startPixel) continue;
        const std::size_t k = Extra() + static_cast<std::size_t>(p - startPixel);
        if (k < saturationFlags_.size()) saturationFlags_[k] = 0;
      }
      secondScan_ = false;
      return false;
    }
    case kSaturationCorrect:
      if (scans > 1) return secondScan_;
      if (secondScan_) {
        Merge(level, integrationTimeMs);
        secondScan_ = false;
        return false;
      }
      std::fill(saturationFlags_.begin(), saturationFlags_.end(), 0);
      savedRaw_ = raw_;
      savedWorking_ = working_;
      secondScan_ = std::any_of(raw_.begin(), raw_.end(), saturated);
      return secondScan_;
    default:  // off, and any mode the device does not know
      std::fill(saturationFlags_.begin(), saturationFlags_.end(), 0);
      secondScan_ = false;
      return false;
  }
}

template <class T>
void MeasurementResult<T>::Merge(std::uint64_t level, float integrationTimeMs) noexcept {
  const std::size_t n = raw_.size();
  const auto equal = [&](std::size_t i) {
    return static_cast<std::uint64_t>(savedRaw_[i]) == level;
  };
  const auto below = [&](std::size_t i) {
    return static_cast<std::uint64_t>(savedRaw_[i]) < level;
  };
  bool anySaturated = false;
  for (std::size_t i = 0; i < n && !anySaturated; ++i) anySaturated = equal(i);
  if (!anySaturated) return;

  bool open = false;
  std::size_t d = 0;  // the open stretch's first sample
  for (std::size_t i = 0; i < n; ++i) {
    if ((i == 0 && below(0)) || (i > 0 && below(i) && equal(i - 1))) {
      open = true;
      d = i;
    }
    if (equal(i)) {
      saturationFlags_[i] = static_cast<std::uint8_t>(saturationFlags_[i] + 1);
      working_[i] = savedWorking_[i];
    }
    const bool ends = (i > 0 && equal(i) && below(i - 1)) || i + 1 == n;
    if (!ends || !open) continue;

    // The stretch with its saturated neighbours: which scan is brighter?
    const std::size_t from = d == 0 ? 0 : d - 1;
    std::uint64_t savedSum = 0, newSum = 0;
    for (std::size_t j = from; j <= i; ++j) {
      savedSum += savedRaw_[j];
      newSum += raw_[j];
    }
    const bool suspect = (integrationTimeMs == kShortestSecondScanMs && newSum < savedSum) ||
                         (integrationTimeMs > kShortestSecondScanMs && newSum > savedSum);
    for (std::size_t j = d; j < i; ++j) {
      if (!below(j)) continue;
      if (!suspect) {
        working_[j] = savedWorking_[j];
        continue;
      }
      if (d > 0) {
        working_[j] = savedWorking_[d - 1];
      } else if (equal(i)) {
        working_[j] = savedWorking_[i];
      }  // else the second scan's sample stays
      saturationFlags_[j] = static_cast<std::uint8_t>(saturationFlags_[j] + 1);
    }
    open = false;
  }
}

template <class T>
void MeasurementResult<T>::InterpolateDefectivePixels(
    std::uint16_t startPixel, std::uint16_t nrPixels,
    std::span<const std::uint16_t> defectivePixels) noexcept {
  if (range_ == 0) return;
  const std::uint32_t start = startPixel;
  const std::uint32_t stop = start + range_ - 1;
  const std::span<const std::uint16_t> list = ListedBelow(defectivePixels, nrPixels);
  const std::size_t extra = Extra();
  const auto sample = [&](std::uint32_t p) -> Working& { return working_[extra + (p - start)]; };

  for (std::size_t r = 0; r < list.size();) {
    const std::uint32_t j = list[r];
    std::uint32_t e = j;
    for (++r; r < list.size() && list[r] == e + 1; ++r) e = list[r];
    if (j > stop || e < start) continue;

    const bool coversStart = j <= start;
    const bool coversStop = e >= stop;
    if (coversStart && coversStop) {
      for (std::uint32_t p = start; p <= stop; ++p) sample(p) = 0;
    } else if (coversStart) {
      const Working right = sample(e + 1);
      for (std::uint32_t p = start; p <= e; ++p) sample(p) = right;
    } else if (coversStop) {
      const Working left = sample(j - 1);
      for (std::uint32_t p = j; p <= stop; ++p) sample(p) = left;
    } else {
      // On the line from the left to the right neighbour, truncated toward
      // zero; in integers, so the points land exactly on it.
      const std::int64_t left = sample(j - 1);
      const std::int64_t rise = sample(e + 1) - left;
      const std::int64_t steps = static_cast<std::int64_t>(e - j) + 2;
      for (std::uint32_t p = j; p <= e; ++p) {
        // Between left and right, so it fits the working samples.
        sample(p) = static_cast<Working>(
            (left * steps + rise * static_cast<std::int64_t>(p - j + 1)) / steps);
      }
    }
  }
}

template <class T>
void MeasurementResult<T>::Scale(double divisor) noexcept {
  const double x = divisor * static_cast<double>(averagesTaken_ == 0 ? 1 : averagesTaken_);
  Divide(working_.data() + Extra(), values_.data(), values_.size(), x);
  Divide(working_.data(), darkValues_.data(), darkValues_.size(), x);
}

template class MeasurementResult<unsigned short>;
template class MeasurementResult<unsigned int>;

std::unique_ptr<MeasurementResultBase> MakeMeasurementResult(SampleWidth width, std::uint16_t total,
                                                             std::uint16_t range) {
  if (width == SampleWidth::k32Bit)
    return std::make_unique<MeasurementResult<unsigned int>>(total, range);
  return std::make_unique<MeasurementResult<unsigned short>>(total, range);
}

bool ProcessScan(MeasurementResultBase& result, const ScanSetup& setup) noexcept {
  const MeasConfig& c = setup.config;
  const std::span<const std::uint16_t> defective(setup.defectivePixels);
  result.DarkCorrection(c.DarkCorrectionEnable != 0, setup.sensorType, c.ForgetPercentage);
  if (result.SaturationDetection(c.SaturationDetection, c.NrAverages, c.IntegrationTime,
                                 setup.saturationValue, c.StartPixel, defective)) {
    return false;
  }
  result.InterpolateDefectivePixels(c.StartPixel, setup.nrPixels, defective);
  result.Scale(setup.divisor);
  result.Smooth(c.SmoothPix);
  return true;
}

}  // namespace spectrometer::hx2040
