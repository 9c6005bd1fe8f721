// The builders of every command the HX2040 library sends.  Each takes the
// next sequence number, replaces the message's storage with id, sequence
// and payload, sets the message's command code and returns true; false
// (the message left empty, nothing to send) when the storage cannot be had
// or an argument is outside what the protocol can carry.  The caller sets
// the message's flag byte (1) before each build.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "spectrometer/hx2040/engine/protocol.hpp"
#include "spectrometer/hx2040/engine/records.hpp"
#include "spectrometer/hx2040/engine/sequence.hpp"
#include "spectrometer/link/message.hpp"

namespace spectrometer::hx2040 {

using link::SendMessageBuf;
using SdArgument = std::span<const std::uint8_t, kSdArgumentBytes>;
using DirectoryArgument = std::span<const std::uint8_t, kDirectoryBytes>;

// Any command: id `code`, the next sequence number of `counter`, `payload`.
bool BuildCommand(SendMessageBuf& message, std::uint8_t code, std::span<const std::uint8_t> payload,
                  SequenceCounter& counter = LibrarySequence());

// Commands without payload: REC_GET_DEVICE_CONFIG, REC_GET_ST_RAM_MEAS,
// REC_STOP_MEAS, REC_GET_RESET_REASON, REC_GET_IDENT, REC_GET_FIRST_FILE,
// REC_GET_FIRST_DIR and the acknowledgement REC_ACK.
bool BuildPlain(SendMessageBuf& message, std::uint8_t code,
                SequenceCounter& counter = LibrarySequence());

// REC_SET_DEVICE_CONFIG with `config` given in the caller's form (it is sent
// in the device's form).
bool BuildSetDeviceConfig(SendMessageBuf& message, const DeviceConfig& config,
                          SequenceCounter& counter = LibrarySequence());
// REC_GET_SECURE: the guard word.
bool BuildGetSecure(SendMessageBuf& message, SequenceCounter& counter = LibrarySequence());
// REC_SET_SECURE: the guard word, then the secure area.
bool BuildSetSecure(SendMessageBuf& message, const SecureArea& area,
                    SequenceCounter& counter = LibrarySequence());
// REC_PREPARE_MEAS with `config` in the caller's form (sent in the device's).
bool BuildPrepareMeas(SendMessageBuf& message, const MeasConfig& config,
                      SequenceCounter& counter = LibrarySequence());
// REC_START_MEAS: u16 number of scans.
bool BuildStartMeas(SendMessageBuf& message, std::uint16_t scans,
                    SequenceCounter& counter = LibrarySequence());
// REC_SAVE_SPECTRA_SD: u8 a, u8 b, the caller's 6 bytes, u32 n least
// significant byte first.
bool BuildSaveSpectraSd(SendMessageBuf& message, std::uint8_t a, std::uint8_t b, SdArgument bytes,
                        std::uint32_t n, SequenceCounter& counter = LibrarySequence());

// One-byte payloads: REC_GET_DIG_IN (port), REC_GET_ANALOG_IN (port),
// REC_SET_SYNC_MASTER (flag), REC_SET_TRIGGER_MODE (1 hardware, 0 software),
// REC_SET_PRESCAN (flag).
bool BuildByte(SendMessageBuf& message, std::uint8_t code, std::uint8_t value,
               SequenceCounter& counter = LibrarySequence());
// REC_SET_DIG_OUT: u8 port, u8 value.
bool BuildSetDigOut(SendMessageBuf& message, std::uint8_t port, std::uint8_t value,
                    SequenceCounter& counter = LibrarySequence());
// REC_SET_ANALOG_OUT: u8 port, u16 value (see AnalogOutValue).
bool BuildSetAnalogOut(SendMessageBuf& message, std::uint8_t port, std::uint16_t value,
                       SequenceCounter& counter = LibrarySequence());
// REC_SET_PWM: u8 port, u32 frequency, u8 duty cycle.
bool BuildSetPwm(SendMessageBuf& message, std::uint8_t port, std::uint32_t frequency,
                 std::uint8_t duty, SequenceCounter& counter = LibrarySequence());
// REC_START_SECOND_SCAN: u32 integration time in microseconds.
bool BuildStartSecondScan(SendMessageBuf& message, std::uint32_t microseconds,
                          SequenceCounter& counter = LibrarySequence());
// Name payloads: REC_GET_FILE, REC_GET_FILE_SIZE, REC_GET_NEXT_FILE,
// REC_DELETE_FILE, REC_GET_NEXT_DIR, REC_DELETE_DIR.  A name longer than 253
// characters would not fit the one-byte size: refused (false).
bool BuildName(SendMessageBuf& message, std::uint8_t code, std::string_view name,
               SequenceCounter& counter = LibrarySequence());
// REC_SET_DIR: the caller's 6 bytes.
bool BuildSetDir(SendMessageBuf& message, DirectoryArgument bytes,
                 SequenceCounter& counter = LibrarySequence());

// The value of REC_SET_ANALOG_OUT for `volts`: volts x 100 truncated to an
// integer and sent as its low 16 bits (2.5 -> 250, 0.009 -> 0); nothing
// for a value whose product is not a number or outside the 32-bit range.
std::optional<std::uint16_t> AnalogOutValue(float volts) noexcept;

}  // namespace spectrometer::hx2040
