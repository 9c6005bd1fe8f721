// The results of the device operations besides those of the response map
// (responses.hpp), and the device's states.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace spectrometer::hx2040 {

inline constexpr int kResultInvalidArgument =
    -1;  // a null pointer, a name or value outside the protocol
inline constexpr int kResultNotSupported = -2;  // the hardware revision lacks the feature
inline constexpr int kResultWrongState = -3;  // the device is not in a state the operation accepts
inline constexpr int kResultPending = -5;     // a command of this device awaits its response
inline constexpr int kResultTimeout = -6;     // no byte of the response before the deadline
inline constexpr int kResultAccessCode = -7;  // the access code of the secure area is wrong
inline constexpr int kResultBufferSize = -9;  // the caller's size is not the record's
inline constexpr int kResultUnusableConfig =
    -13;  // the configuration's pixel count or sensor is unusable
inline constexpr int kResultNoMemory = -19;  // the table or buffers could not be had

// The device's states.
enum class DeviceState : std::uint8_t {
  kCreated = 0,
  kNotConnected = 1,
  kStartup = 3,    // identification or start-up exchange running
  kConnected = 4,  // identified
  kReady = 5,
  kDisconnecting = 6,   // transient
  kUnusableConfig = 7,  // configured, but the pixel count is unusable; the port stays open
};

// A set of states an operation accepts.
class StateSet {
 public:
  constexpr StateSet() noexcept = default;
  constexpr StateSet(std::initializer_list<DeviceState> states) noexcept {
    for (DeviceState s : states) bits_ |= Bit(s);
  }
  // Every state (the start-up exchanges set their own).
  static constexpr StateSet Any() noexcept {
    StateSet all;
    all.bits_ = 0xFFu;
    return all;
  }
  constexpr bool Contains(DeviceState state) const noexcept { return (bits_ & Bit(state)) != 0; }

 private:
  static constexpr std::uint32_t Bit(DeviceState s) noexcept {
    return 1u << static_cast<unsigned>(s);
  }
  std::uint32_t bits_ = 0;
};

inline constexpr StateSet kReadyOnly{DeviceState::kReady};
inline constexpr StateSet kConnectedOrReady{DeviceState::kConnected, DeviceState::kReady};

}  // namespace spectrometer::hx2040
