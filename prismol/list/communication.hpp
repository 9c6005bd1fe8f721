// The device operations of one interface library, as the record uses them,
// and the table that gives the object of a communication type.  A type
// without an object answers the neutral result of the operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

// The virtual machine's environment, as jni.h declares it for C++.
struct JNIEnv_;

namespace prismol {

class SpectrometerList;

inline constexpr std::int32_t kUsb1Communication = 1;  // the older electronics' library
inline constexpr std::int32_t kUsb2Communication = 2;  // the newer electronics' library
inline constexpr std::int32_t kNoDevice = 1000;        // device handle of no device
inline constexpr std::int32_t kNoHandle = -1;          // a record without a device handle
inline constexpr int kNeutralNumber = -10000;          // not found, not owner, not loaded

class Communication {
 public:
  virtual ~Communication() = default;
  // Start and end of the interface library on the host's thread.
  virtual bool Init(JNIEnv_* env) = 0;
  virtual bool Exit(JNIEnv_* env) = 0;
  // Brings the shared list up to date with the library's devices.
  virtual void UpdateDevices(SpectrometerList& list, bool duringInit) = 0;
  virtual void RemoveDevices(SpectrometerList& list) = 0;
  virtual std::int32_t Activate(const char* serialNumber) = 0;
  virtual bool Deactivate(std::int32_t handle) = 0;
  // Texts are written with at most `capacity` bytes.
  virtual int GetFirmware(std::int32_t handle, char* text, std::size_t capacity) = 0;
  virtual int GetDetectorType(std::int32_t handle, char* text, std::size_t capacity) = 0;
  virtual int GetNoChannel(std::int32_t handle, std::uint8_t* channels) = 0;
  virtual int GetNoPixel(std::int32_t handle, std::uint32_t* pixels) = 0;
  virtual int GetStartStopPixel(std::int32_t handle, std::uint8_t channel, std::uint16_t* first,
                                std::uint16_t* last) = 0;
  virtual int SetPixelSelection(std::int32_t handle, std::uint8_t channel, std::uint16_t first,
                                std::uint16_t last) = 0;
  virtual int GetWLCoeff(std::int32_t handle, std::uint8_t channel, float coefficients[5]) = 0;
  virtual int Measure(std::int32_t handle, std::uint8_t channel, std::uint16_t startPixel,
                      std::uint16_t endPixel, float intTime, std::int32_t average,
                      std::uint16_t smooth, std::uint16_t strobe) = 0;
  virtual int FinishMeasurement(std::int32_t handle) = 0;
  virtual int StopMeasure(std::int32_t handle) = 0;
  virtual int SetStrobe(std::int32_t handle, std::uint16_t strobe) = 0;
  virtual bool IntTimeIsValid(std::int32_t handle, float intTime) = 0;
  virtual bool AverageIsValid(std::int32_t average) = 0;
  virtual int UseShutter(std::int32_t handle, int open, int waitMs) = 0;
  // `pixels` counts and saturation flags of one channel.
  virtual int GetRawData(std::int32_t handle, std::uint8_t channel, double* counts,
                         std::int32_t* saturated, std::uint32_t pixels) = 0;
  virtual int SetAnalogOut(std::int32_t handle, int port, float value) = 0;
  virtual int SetDigitalOut(std::int32_t handle, int port, int value) = 0;
  // limits[0] the maximum, limits[1] the minimum integration time, ms.
  virtual void GetValidIntegrationLimits(std::int32_t handle, float limits[2]) = 0;
  // Puts the mark of start `start` of the record in `slot` among the
  // messages of the window that completions come to, behind every message
  // posted so far; false when there is no such window or the mark could
  // not be put.
  virtual bool PostStartMark(int slot, std::uint64_t start) {
    (void)slot;
    (void)start;
    return false;
  }
};

// The objects of types 1 and 2 (either may be absent).
class CommunicationTable {
 public:
  CommunicationTable(Communication* usb1, Communication* usb2) noexcept
      : usb1_(usb1), usb2_(usb2) {}

  Communication* Of(std::int32_t type) const noexcept {
    if (type == kUsb1Communication) return usb1_;
    if (type == kUsb2Communication) return usb2_;
    return nullptr;
  }

  // Calls `operation` of the type's object, or answers `neutral`.
  template <class R, class... Params, class... Args>
  R Call(std::int32_t type, R neutral, R (Communication::*operation)(Params...),
         Args&&... args) const {
    Communication* communication = Of(type);
    if (communication == nullptr) return neutral;
    return (communication->*operation)(std::forward<Args>(args)...);
  }

  // The same for an operation without a result.
  template <class... Params, class... Args>
  void Call(std::int32_t type, void (Communication::*operation)(Params...), Args&&... args) const {
    Communication* communication = Of(type);
    if (communication != nullptr) (communication->*operation)(std::forward<Args>(args)...);
  }

 private:
  Communication* usb1_;
  Communication* usb2_;
};

}  // namespace prismol
