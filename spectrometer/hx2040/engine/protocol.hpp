// The HX2040 wire protocol's numbers: command codes, message ids, the guard
// word of the secure area and the limits of names, as the library speaks
// them.  The device simulator keeps its own copy on purpose, so that it
// checks the library instead of agreeing with it by construction.
//
// A message: byte 0 the id (the command code from the library, code + 0x80
// in a response, 0x00 in an error response with the device's code in byte
// 2, 0xB0-0xB2 and 0xB5 unsolicited, 0xC0 the acknowledgement), byte 1 the
// sequence number, then the payload.  Numbers in payloads are big-endian,
// except the 32-bit argument of REC_SAVE_SPECTRA_SD (least significant byte
// first).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace spectrometer::hx2040 {

// Commands (library to device).
inline constexpr std::uint8_t REC_GET_DEVICE_CONFIG = 0x01;
inline constexpr std::uint8_t REC_SET_DEVICE_CONFIG = 0x02;
inline constexpr std::uint8_t REC_GET_SECURE = 0x03;
inline constexpr std::uint8_t REC_SET_SECURE = 0x04;
inline constexpr std::uint8_t REC_PREPARE_MEAS = 0x05;
inline constexpr std::uint8_t REC_START_MEAS = 0x06;
inline constexpr std::uint8_t REC_GET_ST_RAM_MEAS = 0x07;
inline constexpr std::uint8_t REC_SAVE_SPECTRA_SD = 0x09;
inline constexpr std::uint8_t REC_GET_DIG_IN = 0x0A;
inline constexpr std::uint8_t REC_SET_DIG_OUT = 0x0B;
inline constexpr std::uint8_t REC_GET_ANALOG_IN = 0x0C;
inline constexpr std::uint8_t REC_SET_ANALOG_OUT = 0x0D;
inline constexpr std::uint8_t REC_STOP_MEAS = 0x0F;
inline constexpr std::uint8_t REC_SET_PWM = 0x10;
inline constexpr std::uint8_t REC_START_SECOND_SCAN = 0x11;
inline constexpr std::uint8_t REC_GET_RESET_REASON = 0x12;
inline constexpr std::uint8_t REC_GET_IDENT = 0x13;
inline constexpr std::uint8_t REC_GET_FILE = 0x14;
inline constexpr std::uint8_t REC_GET_FILE_SIZE = 0x15;
inline constexpr std::uint8_t REC_GET_FIRST_FILE = 0x16;
inline constexpr std::uint8_t REC_GET_NEXT_FILE = 0x17;
inline constexpr std::uint8_t REC_DELETE_FILE = 0x18;
inline constexpr std::uint8_t REC_SET_SYNC_MASTER = 0x19;
inline constexpr std::uint8_t REC_SET_TRIGGER_MODE = 0x1A;
inline constexpr std::uint8_t REC_SET_PRESCAN = 0x1C;
inline constexpr std::uint8_t REC_GET_FIRST_DIR = 0x1D;
inline constexpr std::uint8_t REC_GET_NEXT_DIR = 0x1E;
inline constexpr std::uint8_t REC_DELETE_DIR = 0x1F;
inline constexpr std::uint8_t REC_SET_DIR = 0x20;
inline constexpr std::uint8_t REC_ACK = 0xC0;

// Message ids of the device.
inline constexpr std::uint8_t kResponseIdOffset = 0x80;  // response id = command code + 0x80
inline constexpr std::uint8_t kErrorResponseId = 0x00;
inline constexpr std::size_t kErrorCodeOffset = 2;     // the device's code in an error response
inline constexpr std::uint8_t kUnsolMeasId = 0xB0;     // a scan without averaging
inline constexpr std::uint8_t kUnsolMeasAvgId = 0xB1;  // a scan with averaging
inline constexpr std::uint8_t kUnsolStRamId = 0xB2;    // end of a store-to-RAM run
inline constexpr std::uint8_t kUnsolErrorReportId = 0xB5;

// The unsolicited message the device engine expects; the id of kind k
// (k > 0) is 0xB0 + k - 1.
enum UnsolKind : std::uint8_t {
  UNSOL_NONE = 0,
  UNSOL_MEAS = 1,
  UNSOL_MEAS_AVG = 2,
  UNSOL_ST_RAM = 3,
};

// Bytes of every message before its payload: id and sequence number.
inline constexpr std::size_t kMessageHeaderSize = 2;

// The guard word that REC_GET_SECURE and REC_SET_SECURE carry ahead of
// anything else, sent as these four bytes ("HMQS"); a device answers the
// secure-area commands only when they carry it.
inline constexpr std::uint32_t kSecureGuardWord = 0x484D5153;
inline constexpr std::array<std::uint8_t, 4> kSecureGuardBytes{0x48, 0x4D, 0x51, 0x53};

// A name (file or directory) is sent without its terminating zero; with the
// two header bytes its size must fit one byte, so a name has at most 253
// characters.
inline constexpr std::size_t kMaxNameLength = 253;

// Fixed-size arguments copied from the caller.
inline constexpr std::size_t kSdArgumentBytes = 6;  // REC_SAVE_SPECTRA_SD
inline constexpr std::size_t kDirectoryBytes = 6;   // REC_SET_DIR
// Names in the replies of the file and directory listings.
inline constexpr std::size_t kListedNameBytes = 14;

}  // namespace spectrometer::hx2040
