// Operations of one record of the shared list.  The record itself lies in
// shared memory; its buffers in this process's shadow.  Reservation and
// activation belong to a process: an entry is owned only by an instance
// number that this process handed out, and is activated only in the
// process that activated it.
#pragma once

#include <cstdint>
#include <mutex>

#include "prismol/list/communication.hpp"
#include "prismol/list/layout.hpp"
#include "prismol/list/spectrum.hpp"

namespace prismol {

class SpectrometerList;

inline constexpr std::uint16_t kShutterOpen = 1;
inline constexpr std::uint16_t kNoPixel = 0xFFFF;

class Spectrometer {
 public:
  Spectrometer(SpectrometerList& list, int slot) noexcept : list_(list), slot_(slot) {}

  void ResetEntry();
  void ReleaseData();
  void SetEntryPoints(void* splinePeaks, void* findWavelengths) noexcept;

  bool Reserve(std::int32_t instance);
  bool UnReserve(std::int32_t instance);
  bool Activate(std::int32_t instance, bool claimList);
  bool Deactivate(std::int32_t instance);
  bool UpdateProperties();
  // Forwarded to the measurement operations of the list (-10000 without).
  int PrepareMeasure(std::int32_t specType, double startWL, double endWL, float intTime,
                     std::int32_t average, std::int16_t smooth, std::int32_t channel);
  int Measure(JNIEnv_* env, void* thread);
  // Completion of this entry's measurement on the window thread; the end
  // of a measurement by the host; both through the measurement operations
  // (StopMeasuring: -10000 without them).
  void NewData(std::int32_t code);
  int StopMeasuring();
  void InterruptMeasureThread();
  // Copies a host spectrum into the dark (0) or reference (1) spectrum.
  int SetSpectrum(const HostSpectrum& host, std::int32_t type);
  // Ends the wait of a measurement that can no longer complete: the waiting
  // host thread is interrupted once no list mutex is held here, and a DARK
  // ended early reopens the shutter (without waiting) when asked.
  void EndMeasurementWait(bool reopenShutter);
  // The lock of this slot's spectra and raw buffers in this process.
  std::unique_lock<std::recursive_mutex> LockData() { return std::unique_lock(Shadow().dataMutex); }
  void CalcWLArray();

  int ResetWlCoeff(int channel);
  int SetWlCoeff(const float coefficients[kCoefficientCount], int channel);
  float* WlCoeffOf(int channel) noexcept;
  double PixelToWavelength(float x) const noexcept;
  // The start pixel (last at or below the wavelength) or the end pixel (one
  // beyond the first above it) of the channel's range in the wavelength
  // table; kNoPixel when the wavelength cannot be placed.
  std::uint16_t WaveLengthToPixel(std::uint16_t channel, double wavelength, bool isStart);

  void SetStrobe(std::uint16_t value);
  std::uint16_t GetStrobe() const noexcept { return Block().strobe; }
  int SetAnalogOut(int port, float value);
  int SetDigitalOut(int port, int value);
  int GetDigitalOut(int port) const noexcept;
  int GetOutputLines();
  void GetValidIntegrationLimits(float limits[2]);

  // Whether `instance` owns the entry in this process.
  bool OwnedBy(std::int32_t instance) const;
  // Whether the entry is activated in this process.
  bool ActivatedHere() const;
  // Whether another live process keeps the entry activated.
  bool ActivatedElsewhere() const;
  // Drops a reservation or activation whose process has ended.
  void DropAbandonedClaims();

  void SetSerialNumber(const char* serialNumber) noexcept;

  SpectrometerBlock& Block() const noexcept;
  RecordShadow& Shadow() noexcept;
  Spectrum Dark() { return Spectrum(Block().dark, Shadow().dark); }
  Spectrum Reference() { return Spectrum(Block().reference.base, Shadow().reference); }
  Spectrum Sample() { return Spectrum(Block().sample.base, Shadow().sample); }
  Spectrum Intensity() { return Spectrum(Block().intensity, Shadow().intensity); }
  int Slot() const noexcept { return slot_; }

 private:
  void EmptySpectra();
  void GiveUpAfterFailure(bool deactivateInLibrary);

  SpectrometerList& list_;
  int slot_;
};

}  // namespace prismol
