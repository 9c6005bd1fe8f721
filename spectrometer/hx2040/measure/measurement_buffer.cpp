/*
 * Reads scans from received messages into the device's result buffer, processes them and copies
 * the results out, all under one mutex. Create and Delete replace the buffer and its set-up
 * together; in both, the old buffer is destroyed only after the mutex is released. HandleScan
 * processes each scan with a copy of the stored set-up that carries that scan's saturation value
 * and divisor, so the stored set-up keeps the values it was made with. BuildForDeviceConfig drops
 * the old buffer, builds the wavelength table, then makes a buffer for the configuration's default
 * set-up.
 */
#include "spectrometer/hx2040/measure/measurement_buffer.hpp"

#include <algorithm>
#include <exception>
#include <new>

#include "spectrometer/hx2040/engine/engine_results.hpp"
#include "spectrometer/hx2040/engine/protocol.hpp"
#include "spectrometer/hx2040/measure/wavelengths.hpp"

namespace spectrometer::hx2040 {

namespace {

int DataReadyResult(bool ready) noexcept { return ready ? 1 : 0; }

// Whether `id` is the id of unsolicited scans of the other sample width than
// `width`: such a scan belongs to another set-up, whatever its length (a
// longer message is cut to the scan, several shorter ones are joined).
bool OtherWidthsScanId(std::uint8_t id, SampleWidth width) noexcept {
  return (id == kUnsolMeasId && width == SampleWidth::k32Bit) ||
         (id == kUnsolMeasAvgId && width == SampleWidth::k16Bit);
}

}  // namespace

CollectedScan CollectScan(std::span<const link::Message* const> messages, std::uint8_t expectedId,
                          MeasurementResultBase& buffer, const ScanStart& start) {
  const SampleWidth width = buffer.Width();
  const Scan scan = ReadScan(messages, expectedId, width, buffer.Total(), start);
  CollectedScan out = scan;
  if (scan.result != kScanOk) return out;

  // The header must come whole in the scan's first message.
  const link::Message* first = nullptr;
  // The first non-null message is the scan's first; null entries in the span are skipped.
  for (const link::Message* message : messages) {
    if (message != nullptr) {
      first = message;
      break;
    }
  }
  const std::size_t header = ScanBytes(width, 0);  // a scan without samples is its header
  // A complete reading becomes wrong-size when there is no first message or the first is shorter
  // than the header, and then the samples are not loaded.
  if (first == nullptr || first->Length() < header) {
    out.result = kScanWrongSize;
    return out;
  }
  // LoadSamples copies as many samples as fit and returns false unless their count equals the raw
  // area's size.
  if (!buffer.LoadSamples(scan.samples)) {
    out.result = kScanWrongSize;
    return out;
  }
  out.timeLabel = scan.timeLabel;
  out.averages = scan.averages;
  // The result keeps the averages because Scale later divides by them.
  buffer.SetTimeLabel(scan.timeLabel);
  buffer.SetAveragesTaken(scan.averages);
  return out;
}

// The Access holds the unique_lock, so the mutex stays taken until the Access is destroyed, and
// every other method here waits until then.
MeasurementBuffer::Access MeasurementBuffer::Lock() const {
  std::unique_lock<std::mutex> lock(lock_);
  return Access(std::move(lock), result_.get());
}

int MeasurementBuffer::Create(const ScanSetup& setup) noexcept {
  const MeasConfig& config = setup.config;
  const std::uint8_t sensorType = setup.sensorType;
  const std::uint16_t nrPixels = setup.nrPixels;
  const std::uint16_t start = config.StartPixel;
  const std::uint16_t stop = config.StopPixel;
  std::unique_ptr<MeasurementResultBase> made;
  int result = 0;
  // On an invalid range `made` stays null, so the current buffer is still replaced below, by none.
  if (!PixelRangeValid(start, stop, nrPixels)) {
    result = kResultInvalidArgument;
  } else {
    // The total includes the sensor's extra pixels, while the range is StartPixel to StopPixel
    // only: start 10 and stop 109 give a range of 100.
    const auto total = static_cast<std::uint16_t>(ScanPixels(start, stop, sensorType));
    const auto range = static_cast<std::uint16_t>(stop - start + 1);
    try {
      made = MakeMeasurementResult(ChooseSampleWidth(config), total, range);
    } catch (const std::bad_alloc&) {
      result = kResultNoMemory;
    }
  }
  // This runs on failure as well: setup_ is stored and any old buffer is removed, so a failed
  // Create leaves no buffer.
  std::unique_ptr<MeasurementResultBase> old;
  {
    const std::lock_guard<std::mutex> hold(lock_);
    old = std::move(result_);
    result_ = std::move(made);
    setup_ = setup;
    dataReady_.store(false);
  }
  return result;  // the old buffer goes here, outside the lock
}

// `old` is declared before the guard, so it is destroyed after the guard releases the mutex.
void MeasurementBuffer::Delete() noexcept {
  std::unique_ptr<MeasurementResultBase> old;
  const std::lock_guard<std::mutex> hold(lock_);
  old = std::move(result_);
  dataReady_.store(false);
}

bool MeasurementBuffer::HasBuffer() const noexcept {
  const std::lock_guard<std::mutex> hold(lock_);
  return result_ != nullptr;
}

std::optional<ScanSetup> MeasurementBuffer::Setup() const noexcept {
  const std::lock_guard<std::mutex> hold(lock_);
  if (result_ == nullptr) return std::nullopt;
  return setup_;
}

HandledScan MeasurementBuffer::HandleScan(std::span<const link::Message* const> messages,
                                          std::uint8_t expectedId, const ScanScaling& scaling,
                                          const ScanStart& start) noexcept {
  HandledScan handled;
  handled.scan.messagesUsed = messages.size();  // a scan that cannot be read takes them all
  try {
    const std::lock_guard<std::mutex> hold(lock_);
    if (result_ == nullptr) return handled;
    // This is a copy; only it receives the per-scan scaling.
    ScanSetup setup = setup_;
    setup.saturationValue = scaling.saturationValue;
    setup.divisor = scaling.divisor;
    handled.config = setup.config;
    if (OtherWidthsScanId(expectedId, result_->Width())) return handled;  // a short one
    handled.scan = CollectScan(messages, expectedId, *result_, start);
    if (handled.scan.result != kScanOk) return handled;
    // ProcessScan returns false when the saturation correction wants a second scan, and then the
    // data-ready flag keeps its value.
    handled.processed = ProcessScan(*result_, setup);
    handled.secondScan = !handled.processed;
    // A store-to-RAM run never sets the flag here, which is why the copy-outs below also accept
    // storeToRam.
    if (handled.processed && setup.config.StoreToRam == 0) dataReady_.store(true);
  } catch (const std::exception&) {
    // Reached on an exception while collecting the scan, by which point the lock_guard has already
    // released the mutex.
    handled.scan = CollectedScan{};  // the scan could not be read (no memory): a short one
    handled.scan.messagesUsed = messages.size();
    handled.processed = false;
    handled.secondScan = false;
  }
  return handled;
}

void MeasurementBuffer::ClearSecondScan() noexcept {
  const std::lock_guard<std::mutex> hold(lock_);
  if (result_ != nullptr) result_->ClearSecondScan();
}

bool MeasurementBuffer::Snapshot(ScopeSnapshot& out) const noexcept {
  const std::lock_guard<std::mutex> hold(lock_);
  if (result_ == nullptr) return false;
  const std::span<const double> values = result_->Values();
  try {
    out.values.assign(values.begin(), values.end());
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The time label is written only after the values were copied, so a failed copy leaves it as it
  // was.
  out.timeLabel = result_->TimeLabel();
  return true;
}

bool MeasurementBuffer::CopyValues(std::uint32_t* timeLabel, double* values) const noexcept {
  const std::lock_guard<std::mutex> hold(lock_);
  if (result_ == nullptr) return false;
  if (timeLabel != nullptr) *timeLabel = result_->TimeLabel();
  // The caller must provide room for Range() doubles; nothing here checks that.
  if (values != nullptr) std::ranges::copy(result_->Values(), values);
  return true;
}

int GetSaturatedPixels(const MeasurementBuffer& buffer, bool storeToRam,
                       std::uint8_t* out) noexcept {
  // As a friend it takes the buffer's own mutex, so the flag it returns and the flags it copies
  // come from the same scan.
  const std::lock_guard<std::mutex> hold(buffer.lock_);
  const bool ready = buffer.dataReady_.load();
  if ((ready || storeToRam) && buffer.result_ != nullptr && out != nullptr) {
    std::ranges::copy(buffer.result_->RangeSaturationFlags(), out);
  }
  return DataReadyResult(ready);
}

int GetDarkPixelData(const MeasurementBuffer& buffer, bool storeToRam, double* out) noexcept {
  const std::lock_guard<std::mutex> hold(buffer.lock_);
  const bool ready = buffer.dataReady_.load();
  if ((ready || storeToRam) && buffer.result_ != nullptr && out != nullptr) {
    std::ranges::copy(buffer.result_->DarkValues(), out);
  }
  return DataReadyResult(ready);
}

int BuildForDeviceConfig(const DeviceConfig& config, MeasConfig& current,
                         std::vector<double>& wavelengths, MeasurementBuffer& buffer) noexcept {
  // Deleting comes first, so every return leaves either no buffer or the new one.
  buffer.Delete();
  const int table = MakeWavelengthTable(config, wavelengths);
  // A table error is returned as is, with the buffer gone and `current` unchanged.
  if (table != 0) return table;
  current = config.StandaloneMeasConfig;
  const MeasConfig standalone = current;
  // An invalid default range is no error: the result is 0 with no buffer.
  if (!PixelRangeValid(standalone.StartPixel, standalone.StopPixel, config.NrPixels)) return 0;
  // The scaling is the device's at each scan; these two are placeholders.
  constexpr std::uint8_t kAnyRevision = kFirstFullRangeRevision;
  constexpr bool kAnyConverterSetting = false;
  if (buffer.Create(MakeScanSetup(standalone, config, kAnyRevision, kAnyConverterSetting)) ==
      kResultNoMemory) {
    // On a memory failure the table is also dropped; swapping with an empty vector frees its
    // storage.
    std::vector<double>().swap(wavelengths);
    return kResultNoMemory;
  }
  return 0;
}

}  // namespace spectrometer::hx2040
