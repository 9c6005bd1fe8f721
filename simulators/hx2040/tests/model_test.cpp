// The model's answers, runs and faults as a host sees them, over its pty and
// on the simulated USB bus.
#include <poll.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "simulators/hx2040/hx2040_model.hpp"
#include "simulators/hx2040/tests/host_client.hpp"

namespace simulators::hx2040 {
namespace {

using device_frame::Fault;
using device_frame::FaultKind;
using testing::Bytes;
using testing::PtyClient;
using testing::UsbClient;

// Every USB plug here uses this bus; the client paths "usb:5-<port>" name the same bus.
constexpr std::uint8_t kTestBus = 5;

// Big-endian helpers matching the protocol's byte order.
Bytes Be16(std::uint16_t v) {
  return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}
Bytes Be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
// Pads with zeros up to width and also truncates a longer string, so a name can be sent with or
// without its terminator.
Bytes Text(const std::string& s, std::size_t width) {
  Bytes b(s.begin(), s.end());
  b.resize(width, 0);
  return b;
}
// The answer without its sequence byte.
Bytes Unsequenced(Bytes m) {
  // Byte 1 of every answer is the sequence byte; a message shorter than two bytes is returned
  // unchanged.
  if (m.size() >= 2) m.erase(m.begin() + 1);
  return m;
}

// The identification, reset-reason and card rows depend on these values. They are the firmware and
// FPGA words, revision 4, reset reason 7, two files in the root and one in DATA, with B.TXT 300
// bytes long.
DeviceDescription BenchDevice() {
  DeviceDescription d;
  d.serial = "BENCH0042";
  d.friendlyName = "Bench";
  d.firmwareWord = 0x01020304;
  d.fpgaWord = 0x0A0B0C0D;
  d.hardwareRevision = 4;
  d.resetReason = 7;
  d.files = {{"", "A.TXT", {1, 2, 3}}, {"", "B.TXT", Bytes(300, 9)}, {"DATA", "C.TXT", {4}}};
  return d;
}

class PtyModel : public ::testing::Test {
 protected:
  // Replaces any earlier model and client; the client opens the path the model serves.
  void Open(DeviceDescription d = BenchDevice()) {
    model = std::make_unique<Hx2040Model>(std::move(d));
    const std::string path = model->ServePty();
    ASSERT_FALSE(path.empty());
    client = std::make_unique<PtyClient>(path);
    ASSERT_TRUE(client->Ok());
  }
  void SetUp() override { Open(); }

  std::unique_ptr<Hx2040Model> model;
  std::unique_ptr<PtyClient> client;
};

// Every command with its answer (sequence bytes aside), then the state it left.
TEST_F(PtyModel, AnswersEveryCommandAsTheProtocolLaysItOut) {
  // These inputs are read back by the digital-in and analog-in rows.
  model->SetDigitalIn(2, 0x5A);
  model->SetAnalogIn(1, 750);
  struct Row {
    const char* what;
    std::uint8_t code;
    Bytes payload;
    Bytes answer;  // without the sequence byte
  };
  // The four bytes the secure-area commands require at the start of their payload.
  const Bytes guard{0x48, 0x4D, 0x51, 0x53};
  // The expected secure area: 2044 bytes with the serial at offset 4 and zeros elsewhere.
  Bytes secure(2044, 0);
  std::memcpy(secure.data() + 4, "BENCH0042", 9);
  // The rows run in order against one model, so each row sees the state the earlier rows left. The
  // reset reason is read twice, the card rows walk the files and then delete them, and the start
  // rows come before any prepare.
  const Row rows[] = {
      {"ident",
       wire::REC_GET_IDENT,
       {},
       Cat({{0x93},
            Be32(0x01020304),
            Be32(0x0A0B0C0D),
            Be32(0x04000000),
            Text("BENCH0042", 9),
            Text("Bench", 64)})},
      {"digital in", wire::REC_GET_DIG_IN, {2}, {0x8A, 0x5A}},
      {"digital out", wire::REC_SET_DIG_OUT, {3, 1}, {0x8B}},
      {"analog in", wire::REC_GET_ANALOG_IN, {1}, Cat({{0x8C}, Be16(750)})},
      {"analog out", wire::REC_SET_ANALOG_OUT, Cat({{0}, Be16(250)}), {0x8D}},
      {"pwm", wire::REC_SET_PWM, Cat({{1}, Be32(1000), {50}}), {0x90}},
      {"reset reason latched", wire::REC_GET_RESET_REASON, {}, {0x92, 7}},
      {"reset reason read once", wire::REC_GET_RESET_REASON, {}, {0x92, 0}},
      {"secure area", wire::REC_GET_SECURE, guard, Cat({{0x83}, secure})},
      {"secure area, wrong guard",
       wire::REC_GET_SECURE,
       {0x48, 0x4D, 0x51, 0x00},
       {0x00, wire::kBadGuard}},
      {"save spectra",
       wire::REC_SAVE_SPECTRA_SD,
       {1, 2, 'a', 'b', 'c', 'd', 'e', 'f', 0x78, 0x56, 0x34, 0x12},
       {0x89}},
      {"sync master", wire::REC_SET_SYNC_MASTER, {1}, {0x99}},
      {"hardware trigger", wire::REC_SET_TRIGGER_MODE, {1}, {0x9A}},
      {"prescan", wire::REC_SET_PRESCAN, {1}, {0x9C}},
      {"stop without a run", wire::REC_STOP_MEAS, {}, {0x8F}},
      {"start unprepared", wire::REC_START_MEAS, Be16(1), {0x00, wire::kBadArgument}},
      {"second scan unprepared",
       wire::REC_START_SECOND_SCAN,
       Be32(5000),
       {0x00, wire::kBadArgument}},
      {"nothing stored", wire::REC_GET_ST_RAM_MEAS, {}, {0x00, wire::kNoData}},
      {"range beyond the sensor",
       wire::REC_PREPARE_MEAS,
       [] {
         // Pixels 0 to 2047 are accepted by the prepare row below, so stopPixel 2048 lies past the
         // sensor.
         MeasSetup s;
         s.stopPixel = 2048;
         return codec::EncodeMeasSetup(s);
       }(),
       {0x00, wire::kBadArgument}},
      {"config of the wrong size",
       wire::REC_SET_DEVICE_CONFIG,
       Bytes(100, 0),
       {0x00, wire::kBadArgument}},
      {"unknown command", 0x08, {}, {0x00, wire::kUnknownCommand}},
      // The memory card: files of the root, then the directory DATA.
      {"first file", wire::REC_GET_FIRST_FILE, {}, Cat({{0x96}, Text("A.TXT", 14)})},
      {"next file", wire::REC_GET_NEXT_FILE, Text("A.TXT", 14), Cat({{0x97}, Text("B.TXT", 14)})},
      {"end of the files", wire::REC_GET_NEXT_FILE, Text("B.TXT", 14), {0x00, wire::kNotFound}},
      {"file size", wire::REC_GET_FILE_SIZE, Text("B.TXT", 5), Cat({{0x95}, Be32(300)})},
      {"file", wire::REC_GET_FILE, Text("A.TXT", 5), {0x94, 1, 2, 3}},
      {"missing file", wire::REC_GET_FILE, Text("Z.TXT", 5), {0x00, wire::kNotFound}},
      {"first directory", wire::REC_GET_FIRST_DIR, {}, Cat({{0x9D}, Text("DATA", 14)})},
      {"end of the directories", wire::REC_GET_NEXT_DIR, Text("DATA", 14), {0x00, wire::kNotFound}},
      {"unknown directory", wire::REC_SET_DIR, Text("NONE", 6), {0x00, wire::kNotFound}},
      {"into DATA", wire::REC_SET_DIR, Text("DATA", 6), {0xA0}},
      {"first file of DATA", wire::REC_GET_FIRST_FILE, {}, Cat({{0x96}, Text("C.TXT", 14)})},
      {"delete a file", wire::REC_DELETE_FILE, Text("C.TXT", 5), {0x98}},
      {"DATA is empty", wire::REC_GET_FIRST_FILE, {}, {0x00, wire::kNotFound}},
      {"delete DATA", wire::REC_DELETE_DIR, Text("DATA", 4), {0x9F}},
      {"no directory left", wire::REC_GET_FIRST_DIR, {}, {0x00, wire::kNotFound}},
      {"back to the root", wire::REC_SET_DIR, Text("", 6), {0xA0}},
      {"directory name of the wrong size",
       wire::REC_SET_DIR,
       Text("DATA", 4),
       {0x00, wire::kBadArgument}},
      {"delete a missing directory",
       wire::REC_DELETE_DIR,
       Text("NONE", 4),
       {0x00, wire::kNotFound}},
      {"size of a missing file",
       wire::REC_GET_FILE_SIZE,
       Text("Z.TXT", 5),
       {0x00, wire::kNotFound}},
      {"delete a missing file", wire::REC_DELETE_FILE, Text("Z.TXT", 5), {0x00, wire::kNotFound}},
      {"file without a name", wire::REC_GET_FILE, {}, {0x00, wire::kNotFound}},
      {"next file after an unknown one",
       wire::REC_GET_NEXT_FILE,
       Text("Q.TXT", 14),
       {0x00, wire::kNotFound}},
      {"next directory after an unknown one",
       wire::REC_GET_NEXT_DIR,
       Text("NONE", 14),
       {0x00, wire::kNotFound}},
      // Payloads of the wrong size are refused and change nothing.
      {"digital in without a port", wire::REC_GET_DIG_IN, {}, {0x00, wire::kBadArgument}},
      {"digital out without a value", wire::REC_SET_DIG_OUT, {3}, {0x00, wire::kBadArgument}},
      {"analog in without a port", wire::REC_GET_ANALOG_IN, {}, {0x00, wire::kBadArgument}},
      {"analog out cut short", wire::REC_SET_ANALOG_OUT, {0, 1}, {0x00, wire::kBadArgument}},
      {"pwm cut short", wire::REC_SET_PWM, {1, 0, 0}, {0x00, wire::kBadArgument}},
      {"save spectra cut short", wire::REC_SAVE_SPECTRA_SD, {1, 2}, {0x00, wire::kBadArgument}},
      {"sync master without a flag", wire::REC_SET_SYNC_MASTER, {}, {0x00, wire::kBadArgument}},
      {"trigger mode with two flags",
       wire::REC_SET_TRIGGER_MODE,
       {0, 0},
       {0x00, wire::kBadArgument}},
      {"prescan without a flag", wire::REC_SET_PRESCAN, {}, {0x00, wire::kBadArgument}},
      {"start without a count", wire::REC_START_MEAS, {}, {0x00, wire::kBadArgument}},
      {"prepare cut short", wire::REC_PREPARE_MEAS, Bytes(40, 0), {0x00, wire::kBadArgument}},
      {"range ending before its start",
       wire::REC_PREPARE_MEAS,
       [] {
         // A stop pixel before the start is refused even though both pixels lie on the sensor.
         MeasSetup s;
         s.startPixel = 10;
         s.stopPixel = 5;
         return codec::EncodeMeasSetup(s);
       }(),
       {0x00, wire::kBadArgument}},
      {"secure area without the guard", wire::REC_GET_SECURE, {}, {0x00, wire::kBadGuard}},
      {"write of the secure area, wrong guard",
       wire::REC_SET_SECURE,
       Cat({{0x48, 0x4D, 0x51, 0x00}, secure}),
       {0x00, wire::kBadGuard}},
      {"write of the secure area, guard cut short",
       wire::REC_SET_SECURE,
       {0x48, 0x4D},
       {0x00, wire::kBadGuard}},
      {"write of the secure area cut short",
       wire::REC_SET_SECURE,
       Cat({guard, Bytes(10, 0)}),
       {0x00, wire::kBadArgument}},
      {"unknown command with a payload", 0x7F, {1, 2}, {0x00, wire::kUnknownCommand}},
      // A prepared measurement; a second scan needs its 4-byte time.
      {"prepared",
       wire::REC_PREPARE_MEAS,
       [] {
         // The only accepted prepare. It comes last, so the second scan after it is refused only
         // because its payload is 2 bytes long.
         MeasSetup s;
         s.startPixel = 0;
         s.stopPixel = 2047;
         s.integrationMs = 5;
         return codec::EncodeMeasSetup(s);
       }(),
       {0x85}},
      {"second scan cut short", wire::REC_START_SECOND_SCAN, {0, 0}, {0x00, wire::kBadArgument}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Exchange waits for the next command-type answer; any unsolicited frame is queued apart.
    const auto answer = client->Exchange(row.code, row.payload);
    ASSERT_TRUE(answer.has_value());
    // For example, the ident answer is the id, three 4-byte words, a 9-byte serial and a 64-byte
    // name: 86 bytes once the sequence byte is removed.
    EXPECT_EQ(Unsequenced(*answer), row.answer);
  }
  // This is the state the accepted rows left. Refused rows changed nothing: trigger mode with two
  // zero flags would otherwise have left 0.
  EXPECT_EQ(model->DigitalOut(3), 1);
  EXPECT_EQ(model->AnalogOut(0), 250);
  ASSERT_TRUE(model->PwmOut(1).has_value());
  EXPECT_EQ(model->PwmOut(1)->frequency, 1000u);
  EXPECT_EQ(model->PwmOut(1)->duty, 50);
  EXPECT_EQ(model->SyncMaster(), 1);
  EXPECT_EQ(model->TriggerMode(), 1);
  EXPECT_EQ(model->Prescan(), 1);
  // Only one save is recorded; the row that was cut short stored nothing.
  ASSERT_EQ(model->SdSaves().size(), 1u);
  // The last four payload bytes, 78 56 34 12, are read little-endian as 0x12345678.
  EXPECT_EQ(model->SdSaves()[0].n, 0x12345678u);
  // bytes holds the six characters after the two leading payload bytes, so index 5 is 'f'.
  EXPECT_EQ(model->SdSaves()[0].bytes[5], 'f');
  // DATA was deleted together with C.TXT, and the current directory is back at the root, which
  // leaves A.TXT and B.TXT.
  EXPECT_EQ(model->Directories().size(), 0u);
  EXPECT_EQ(model->CurrentDirectory(), "");
  EXPECT_EQ(model->Files().size(), 2u);
  // The log holds each command as decoded.
  const auto log = model->Log();
  // One log entry per row, refused and unknown commands included.
  ASSERT_EQ(log.size(), std::size(rows));
  // Entry 4 belongs to the fifth row, analog out, and holds its payload as it was sent.
  EXPECT_EQ(log[4].code, wire::REC_SET_ANALOG_OUT);
  EXPECT_EQ(log[4].payload, Cat({{0}, Be16(250)}));
}

TEST_F(PtyModel, WritesAndReadsBackTheStoredRecordsAndLatchesAReset) {
  Bytes config = model->StoredConfig();
  // Offsets 69 and 70 hold NrPixels big-endian, as in the codec test; 0x0400 is 1024.
  config[69] = 0x04;  // NrPixels 1024
  config[70] = 0x00;
  ASSERT_EQ(Unsequenced(client->Ask(wire::REC_SET_DEVICE_CONFIG, config)), Bytes{0x82});
  // Reading the configuration back returns exactly the bytes stored, after the 0x81 id.
  EXPECT_EQ(Unsequenced(client->Ask(wire::REC_GET_DEVICE_CONFIG)), Cat({{0x81}, config}));
  Bytes secure(2044, 0x33);
  // The guard bytes, then the full 2044-byte area.
  ASSERT_EQ(Unsequenced(client->Ask(wire::REC_SET_SECURE, Cat({{0x48, 0x4D, 0x51, 0x53}, secure}))),
            Bytes{0x84});
  EXPECT_EQ(model->SecureArea(), secure);
  // The serial number of the identification is the secure area's.
  const auto ident = client->Ask(wire::REC_GET_IDENT);
  // 87 bytes: id, sequence, 12 bytes of words, then the serial at 14 to 22.
  ASSERT_EQ(ident.size(), 87u);
  // The serial now reads nine 0x33 bytes, which are the secure area's bytes 4 to 12.
  EXPECT_EQ(Bytes(ident.begin() + 14, ident.begin() + 23), Bytes(9, 0x33));

  // A reset latches its reason. The first read returns it and the next read returns 0.
  model->Reset(0x21);
  EXPECT_EQ(Unsequenced(client->Ask(wire::REC_GET_RESET_REASON)), (Bytes{0x92, 0x21}));
  EXPECT_EQ(Unsequenced(client->Ask(wire::REC_GET_RESET_REASON)), (Bytes{0x92, 0x00}));
}

TEST_F(PtyModel, SequenceBytesAreTheModelsOwnCounterOrTheCommandsEcho) {
  // Both commands carry 0x55, yet the answers carry the model's own counter, 0 and then 1.
  const auto first = client->Exchange(wire::REC_GET_DIG_IN, {0}, 0x55);
  const auto second = client->Exchange(wire::REC_GET_DIG_IN, {0}, 0x55);
  ASSERT_TRUE(first && second);
  EXPECT_EQ((*first)[1], 0);
  EXPECT_EQ((*second)[1], 1);
  // With echoSequence set, the answer copies the command's sequence byte, and the log records that
  // byte as sent.
  model->echoSequence = true;
  EXPECT_EQ(client->Ask(wire::REC_GET_DIG_IN, {0}, 0x55).at(1), 0x55);
  EXPECT_EQ(model->Log().back().sequence, 0x55);
}

// Faults on REC_GET_DIG_IN (port 0 reads 0x6B); the next command is answered
// normally each time.
TEST_F(PtyModel, ScriptedFaultsShapeTheAnswer) {
  // The unfaulted answer is therefore 8A 6B.
  model->SetDigitalIn(0, 0x6B);
  struct Row {
    const char* what;
    Fault fault;
    std::vector<Bytes> answers;  // the first without its sequence byte; empty: none
  };
  // Each fault fires once, on the next REC_GET_DIG_IN. Corrupt at index 2 turns 0x6B into 0x94,
  // which is 0x6B xor 0xFF. Short keeps only 2 bytes, the id and sequence. Split after 2 bytes
  // sends 0x6B as its own message. Error code answers 00, sequence, 14.
  const Row rows[] = {
      {"delay", {FaultKind::kDelay, wire::REC_GET_DIG_IN, -1, 20}, {{0x8A, 0x6B}}},
      {"no answer", {FaultKind::kNoAnswer, wire::REC_GET_DIG_IN}, {}},
      {"corrupt", {FaultKind::kCorrupt, wire::REC_GET_DIG_IN, 2}, {{0x8A, 0x94}}},
      {"wrong id", {FaultKind::kWrongId, wire::REC_GET_DIG_IN, 0x42}, {{0x42, 0x6B}}},
      {"short", {FaultKind::kShort, wire::REC_GET_DIG_IN, 2}, {{0x8A}}},
      {"split", {FaultKind::kSplit, wire::REC_GET_DIG_IN, 2}, {{0x8A}, {0x6B}}},
      {"error code", {FaultKind::kErrorCode, wire::REC_GET_DIG_IN, 14}, {{0x00, 14}}},
      {"custom",
       {FaultKind::kCustom, wire::REC_GET_DIG_IN, -1, 0, 1,
        [](std::span<const std::uint8_t> command) {
          // The function receives the whole command: code, sequence 9, port 0. The second message
          // keeps command[1] as given, while the first is compared without its sequence byte.
          return std::vector<Bytes>{{0x8A, command[1], 0x01}, {0x8A, command[1], 0x02}};
        }},
       {{0x8A, 0x01}, {0x8A, 0x09, 0x02}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    model->Faults().Add(row.fault);
    // Sent directly, so the faulted answer can be taken one piece at a time with Next.
    ASSERT_TRUE(client->Send(wire::kFrameCommand, {wire::REC_GET_DIG_IN, 9, 0}));
    for (const Bytes& expected : row.answers) {
      const auto got = client->Next(wire::kFrameCommand);
      ASSERT_TRUE(got.has_value());
      // A piece after the first continues the message: no header of its own.
      EXPECT_EQ(&expected == &row.answers.front() ? Unsequenced(*got) : *got, expected);
    }
    // The one answer after: the unfaulted one (no leftover of the fault).
    const auto after = client->Exchange(wire::REC_GET_DIG_IN, {0});
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(Unsequenced(*after), (Bytes{0x8A, 0x6B}));
  }
  // Wrong sequence byte.
  model->Faults().Add({FaultKind::kWrongSequence, wire::REC_GET_DIG_IN, 0xEE});
  // The faulted sequence byte replaces the model's own counter.
  EXPECT_EQ(client->Ask(wire::REC_GET_DIG_IN, {0}).at(1), 0xEE);
}

// A piece lost on the pty: its frame is cut inside the payload by DLE and
// 0x41, which a receiver drops whole; the other pieces come.
TEST_F(PtyModel, APieceLostOnTheLineIsAFrameAReceiverDrops) {
  using Pacing = Hx2040Model::ScanPieces::Pacing;
  // Four pieces are sent back to back on the pty.
  model->SetScanPieces({4, Pacing::kBackToBack});
  MeasSetup setup;
  setup.stopPixel = 3;
  setup.integrationMs = 1;
  ASSERT_EQ(Unsequenced(client->Ask(wire::REC_PREPARE_MEAS, codec::EncodeMeasSetup(setup))),
            Bytes{0x85});
  // The whole scan message, kept for comparing the pieces against it.
  const Bytes whole = model->ScanMessage(1, 1);
  // Index 1 is the second of the four pieces.
  model->BreakNextScanPiece({Hx2040Model::PieceFault::Kind::kLost, 1});
  ASSERT_EQ(Unsequenced(client->Ask(wire::REC_START_MEAS, Be16(1))), Bytes{0x86});
  std::vector<Bytes> pieces;
  while (const auto piece = client->Next(wire::kFrameUnsolicited, 300)) pieces.push_back(*piece);
  // Four pieces minus the lost one.
  ASSERT_EQ(pieces.size(), 3u);
  const std::size_t header = 6;
  // The samples are split evenly over the four pieces, and the first piece also carries the 6-byte
  // header.
  const std::size_t share = (whole.size() - header) / 4;
  EXPECT_EQ(pieces[0].size(), header + share);
  // The second piece received is the third one sent, which holds sample share 2.
  EXPECT_EQ(pieces[1],  // the third piece
            Bytes(whole.begin() + static_cast<std::ptrdiff_t>(header + 2 * share),
                  whole.begin() + static_cast<std::ptrdiff_t>(header + 3 * share)));
}

TEST_F(PtyModel, APtyCloseFaultHangsUpThePeerInsteadOfAnswering) {
  // Fires on the next REC_GET_DEVICE_CONFIG instead of an answer.
  model->Faults().Add({FaultKind::kPtyClose, wire::REC_GET_DEVICE_CONFIG});
  ASSERT_TRUE(client->Send(wire::kFrameCommand, {wire::REC_GET_DEVICE_CONFIG, 0}));
  pollfd p{client->Fd(), POLLIN, 0};
  // The poll returns because of the hang-up, not because of an answer.
  ASSERT_EQ(::poll(&p, 1, testing::kBoundMs), 1);
  EXPECT_NE(p.revents & POLLHUP, 0);
  // A zero bound returns at once, and no frame was delivered.
  EXPECT_FALSE(client->Receive(0).has_value());
  // Served again on a new pty.
  const std::string path = model->ServePty();
  ASSERT_FALSE(path.empty());
  PtyClient again(path);
  EXPECT_EQ(again.Ask(wire::REC_GET_RESET_REASON).at(0), 0x92);
}

// ---------------------------------------------------------------- scans

struct Expectation {
  // Defaults: full scale 65535, no dark level and no light.
  std::uint32_t fullScale = 65535;
  double darkEven = 0, darkOdd = 0;
  double lightPerMs = 0;  // flat lamp, counts per ms (0: shutter closed)
};

class UsbModel : public ::testing::Test {
 protected:
  void Plug(DeviceDescription d, std::uint8_t port) {
    model = std::make_unique<Hx2040Model>(std::move(d));
    // Scans follow one another without a period unless a test sets one.
    model->scanPeriodMs = 0;
    ASSERT_TRUE(model->PlugUsb(kTestBus, {port}));
    // The path names bus 5 and the port just plugged.
    client = std::make_unique<UsbClient>("usb:5-" + std::to_string(port));
    ASSERT_TRUE(client->Ok());
  }
  void Prepare(MeasSetup setup) {
    ASSERT_EQ(Unsequenced(client->Ask(wire::REC_PREPARE_MEAS, codec::EncodeMeasSetup(setup))),
              Bytes{0x85});
  }
  void Start(std::uint16_t scans) {
    ASSERT_EQ(Unsequenced(client->Ask(wire::REC_START_MEAS, Be16(scans))), Bytes{0x86});
  }

  std::unique_ptr<Hx2040Model> model;
  std::unique_ptr<UsbClient> client;
};

// A light model simple enough to compute by hand: flat lamp, no lines.
DeviceDescription FlatLampDevice(std::uint8_t revision, double lampPerMs) {
  DeviceDescription d;
  // With sensor type 3 every scan starts with 18 dark extra samples.
  d.sensorType = 3;  // 18 extra samples
  d.nrPixels = 64;
  d.hardwareRevision = revision;
  d.defectivePixels = {5};
  d.light.darkEven = 1000;
  d.light.darkOdd = 1040;
  d.light.continuumPeak = lampPerMs;
  // A width of 1e12 keeps the continuum the same at every pixel, and zero line heights add no
  // lines. Pixel 5 is defective and reads stuckValue.
  d.light.continuumWidth = 1e12;
  d.light.lineHeight = {0, 0};
  d.light.stuckValue = 7;
  return d;
}

// Pixels 0 to 3 (with the 18 extra samples), 1 ms.
MeasSetup FourPixels() {
  // Four pixels plus 18 extras give 22 samples: 6 + 44 = 50 bytes, or 8 + 88 in the sums form.
  MeasSetup setup;
  setup.stopPixel = 3;
  setup.integrationMs = 1;
  return setup;
}

// Checks one scan message against the hand computation: 18 dark extra
// samples (by index parity), then pixels start..stop.
void ExpectScan(const Bytes& scan, const MeasSetup& setup, std::uint32_t averages,
                const Expectation& e) {
  // More than one average selects the sums form. That form has id 0xB1, an 8-byte header with the
  // count in bytes 6 and 7, and 4-byte samples.
  const bool sums = averages > 1;
  // For example, start 2 and stop 9 give 18 + 8 = 26 samples, which is 6 + 52 = 58 bytes.
  const std::size_t pixels = 18 + setup.stopPixel - setup.startPixel + 1;
  const std::size_t head = sums ? 8 : 6;
  ASSERT_EQ(scan.size(), head + pixels * (sums ? 4 : 2));
  EXPECT_EQ(scan[0], sums ? 0xB1 : 0xB0);
  if (sums) {
    EXPECT_EQ(codec::GetU16(scan, 6), averages);
  }
  for (std::size_t i = 0; i < pixels; ++i) {
    const bool extra = i < 18;
    const std::uint32_t pixel = extra ? static_cast<std::uint32_t>(i)
                                      : setup.startPixel + static_cast<std::uint32_t>(i - 18);
    // Extra samples take only the dark level, chosen by index parity. Pixels add light times time:
    // pixel 3 at 10 per ms for 2 ms gives 1040 + 20 = 1060.
    double value = (pixel % 2 == 0 ? e.darkEven : e.darkOdd) +
                   (extra ? 0 : e.lightPerMs * setup.integrationMs);
    // The cap applies before the stuck pixel and before the count of averages, so four sums of
    // pixel 3 give 4240.
    value = std::min<double>(value, e.fullScale);
    if (!extra && pixel == 5) value = 7;  // stuck
    const std::uint32_t got =
        sums ? codec::GetU32(scan, head + 4 * i) : codec::GetU16(scan, head + 2 * i);
    EXPECT_EQ(got, static_cast<std::uint32_t>(value) * averages) << "sample " << i;
  }
}

TEST_F(UsbModel, ScansFollowTheLightModelShutterAveragesAndSaturation) {
  struct Row {
    const char* what;
    std::uint8_t revision;
    double lamp;
    bool shutterOpen;
    std::uint32_t averages;
    std::uint8_t triggerMode, triggerSourceType;
    Expectation expected;
  };
  // Saturated: 1e6 per ms for 2 ms is capped at full scale, which is 65532 below revision 3
  // instead of 65535.
  const Row rows[] = {
      {"shutter closed: dark only", 3, 10, false, 1, 0, 0, {65535, 1000, 1040, 0}},
      {"shutter open", 3, 10, true, 1, 0, 0, {65535, 1000, 1040, 10}},
      {"sums of four", 3, 10, true, 4, 0, 0, {65535, 1000, 1040, 10}},
      {"saturated", 3, 1e6, true, 1, 0, 0, {65535, 1000, 1040, 1e6}},
      {"saturated below revision 3", 2, 1e6, true, 1, 0, 0, {65532, 1000, 1040, 1e6}},
  };
  // Each row plugs a fresh model on a port of its own.
  std::uint8_t port = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Plug(FlatLampDevice(row.revision, row.lamp), port++);
    // Digital out 3 set to 1 opens the shutter; with it closed only the dark level comes through.
    if (row.shutterOpen) {
      ASSERT_EQ(Unsequenced(client->Ask(wire::REC_SET_DIG_OUT, {3, 1})), Bytes{0x8B});
    }
    MeasSetup setup;
    setup.startPixel = 2;
    setup.stopPixel = 9;
    setup.integrationMs = 2;
    setup.nrAverages = row.averages;
    Prepare(setup);
    Start(1);
    const auto scan = client->Next(wire::kFrameUnsolicited);
    ASSERT_TRUE(scan.has_value());
    ExpectScan(*scan, setup, row.averages, row.expected);
    // Bytes 2 to 5 hold the time label, which is 1 for the first scan.
    EXPECT_EQ(codec::GetU32(*scan, 2), 1u);  // the first time label
  }
}

TEST_F(UsbModel, AHardwareTriggeredRunWithSourceTypeOneSendsSums) {
  Plug(FlatLampDevice(3, 10), 1);
  MeasSetup setup = FourPixels();
  // Trigger mode 1 with source type 1 gives the sums form even with one average.
  setup.triggerMode = 1;
  setup.triggerSourceType = 1;
  Prepare(setup);
  Start(1);
  const auto scan = client->Next(wire::kFrameUnsolicited);
  ASSERT_TRUE(scan.has_value());
  EXPECT_EQ((*scan)[0], 0xB1);
  EXPECT_EQ(codec::GetU16(*scan, 6), 1);
  // An 8-byte header and 22 four-byte samples make 96 bytes.
  EXPECT_EQ(scan->size(), 8u + 4 * (18 + 4));
}

TEST_F(UsbModel, ACountedRunWaitsForEachAcknowledgementAndEnds) {
  Plug(FlatLampDevice(3, 10), 1);
  MeasSetup setup = FourPixels();
  Prepare(setup);
  Start(3);
  // The labels count 1, 2, 3 in order.
  for (std::uint32_t label = 1; label <= 3; ++label) {
    const auto scan = client->Next(wire::kFrameUnsolicited);
    ASSERT_TRUE(scan.has_value());
    EXPECT_EQ(codec::GetU32(*scan, 2), label);
    // Without the acknowledgement the next scan does not come.
    if (label == 1) {
      // 50 ms of silence shows the second scan is held back.
      EXPECT_FALSE(client->Next(wire::kFrameUnsolicited, 50).has_value());
    }
    ASSERT_TRUE(client->Acknowledge());
  }
  // Waits until the model has taken the last acknowledgement, so Running is read after the run
  // ended.
  ASSERT_TRUE(model->WaitForCommand(wire::REC_ACK, testing::kBoundMs));
  EXPECT_FALSE(model->Running());
  EXPECT_FALSE(client->Next(wire::kFrameUnsolicited, 50).has_value());
  ASSERT_TRUE(model->WaitForScans(3, testing::kBoundMs));
  EXPECT_EQ(model->ScansSent(), 3u);
}

TEST_F(UsbModel, AnEndlessRunRefusesAStartAndEndsAtAStop) {
  Plug(FlatLampDevice(3, 10), 1);
  // Scans flow without acknowledgements.
  model->waitForAck = false;
  model->scanPeriodMs = 1;  // a stream the host keeps up with
  MeasSetup setup = FourPixels();
  Prepare(setup);
  // A count of 65535 means a run without end.
  Start(65535);
  ASSERT_TRUE(model->WaitForScans(5, testing::kBoundMs));
  // While a run is going, both start and prepare are refused with kRunning.
  EXPECT_EQ(Unsequenced(client->Ask(wire::REC_START_MEAS, Be16(1))), (Bytes{0x00, wire::kRunning}));
  EXPECT_EQ(Unsequenced(client->Ask(wire::REC_PREPARE_MEAS, codec::EncodeMeasSetup(setup))),
            (Bytes{0x00, wire::kRunning}));
  EXPECT_EQ(Unsequenced(client->Ask(wire::REC_STOP_MEAS)), Bytes{0x8F});
  EXPECT_FALSE(model->Running());
  // Start 0 runs without end as well.
  Start(0);
  const std::uint32_t before = model->ScansSent();
  // Five more scans than the count at the stop show the run keeps going.
  ASSERT_TRUE(model->WaitForScans(before + 5, testing::kBoundMs));
  EXPECT_TRUE(model->Running());
}

TEST_F(UsbModel, StoreToRamKeepsTheScansAndHandsThemOutInOrder) {
  Plug(FlatLampDevice(3, 10), 1);
  MeasSetup setup = FourPixels();
  // storeToRam 2 keeps two scans in memory instead of sending them.
  setup.storeToRam = 2;
  Prepare(setup);
  Start(1);
  const auto done = client->Next(wire::kFrameUnsolicited);
  ASSERT_TRUE(done.has_value());
  // One message reports how many scans were stored, 2 as a big-endian word.
  EXPECT_EQ(Unsequenced(*done), Cat({{0xB2}, Be32(2)}));
  for (std::uint32_t label = 1; label <= 2; ++label) {
    const auto stored = client->Exchange(wire::REC_GET_ST_RAM_MEAS);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ((*stored)[0], 0x87);
    // 0x87, sequence, 4-byte label, then 22 two-byte samples: 50 bytes.
    EXPECT_EQ(stored->size(), 2u * (18 + 4) + 6);
    EXPECT_EQ(codec::GetU32(*stored, 2), label);
  }
  // Once both scans are handed out, no data is left.
  EXPECT_EQ(Unsequenced(client->Ask(wire::REC_GET_ST_RAM_MEAS)), (Bytes{0x00, wire::kNoData}));
  // Stored scans are not counted as sent.
  EXPECT_EQ(model->ScansSent(), 0u);
}

TEST_F(UsbModel, ASecondScanUsesItsOwnIntegrationTime) {
  Plug(FlatLampDevice(3, 10), 1);
  ASSERT_EQ(Unsequenced(client->Ask(wire::REC_SET_DIG_OUT, {3, 1})), Bytes{0x8B});
  MeasSetup setup;
  setup.startPixel = 2;
  setup.stopPixel = 9;
  setup.integrationMs = 2;
  Prepare(setup);
  // 5000 here gives a 5 ms integration instead of the setup's 2 ms.
  ASSERT_EQ(Unsequenced(client->Ask(wire::REC_START_SECOND_SCAN, Be32(5000))), Bytes{0x91});
  const auto scan = client->Next(wire::kFrameUnsolicited);
  ASSERT_TRUE(scan.has_value());
  MeasSetup asIntegrated = setup;
  asIntegrated.integrationMs = 5;
  // So pixel 2 expects 1000 + 10 × 5 = 1050.
  ExpectScan(*scan, asIntegrated, 1, {65535, 1000, 1040, 10});
}

TEST_F(UsbModel, ScanFaultsReportSplitOrDropTheScan) {
  Plug(FlatLampDevice(3, 10), 1);
  model->waitForAck = false;
  MeasSetup setup = FourPixels();
  Prepare(setup);
  // The three faults act on the first three scans in order, one each.
  model->Faults().Add({FaultKind::kErrorReport, kScanKey, 0x0102});
  model->Faults().Add({FaultKind::kSplit, kScanKey, 10});
  model->Faults().Add({FaultKind::kNoAnswer, kScanKey});
  Start(4);
  EXPECT_EQ(Unsequenced(client->Next(wire::kFrameUnsolicited).value_or(Bytes{})),
            (Bytes{0xB5, 0x01, 0x02}));
  const auto head = client->Next(wire::kFrameUnsolicited);
  const auto rest = client->Next(wire::kFrameUnsolicited);
  ASSERT_TRUE(head && rest);
  // Split after 10 bytes; the two parts together make one 50-byte scan.
  EXPECT_EQ(head->size(), 10u);
  EXPECT_EQ(head->size() + rest->size(), 6u + 2 * 22);
  // The split scan carries label 2.
  EXPECT_EQ(codec::GetU32(*head, 2), 2u);
  // The third scan was dropped: the fourth follows.
  const auto last = client->Next(wire::kFrameUnsolicited);
  ASSERT_TRUE(last.has_value());
  // Label 4 follows label 2, because the third scan was dropped.
  EXPECT_EQ(codec::GetU32(*last, 2), 4u);
}

// Scans in pieces: the first message carries id, sequence, header and the
// first samples, the others continue the samples, each in a frame of its
// own; together they are the whole scan.  Paused pieces come no sooner
// after the start than their pauses allow.
TEST_F(UsbModel, ScansInPiecesContinueTheSamplesInFramesOfTheirOwn) {
  using Pacing = Hx2040Model::ScanPieces::Pacing;
  constexpr std::uint32_t kPauseMs = 100;
  struct Case {
    const char* name;
    Hx2040Model::ScanPieces pieces;
    std::uint32_t averages;
  };
  // The paused case sends two pieces with one 100 ms pause between them.
  const Case cases[] = {
      {"three in one go", {3, Pacing::kOneWrite}, 1},
      {"four as on a line, sums", {4, Pacing::kLine}, 2},
      {"two paused", {2, Pacing::kPause, kPauseMs}, 1},
  };
  Plug(FlatLampDevice(3, 10), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model->SetScanPieces(c.pieces);
    MeasSetup setup = FourPixels();
    setup.nrAverages = c.averages;
    Prepare(setup);
    // The pieces are sent after the start is sent: the pauses lie between
    // the start and the last piece.
    const auto start = std::chrono::steady_clock::now();
    Start(1);
    Bytes whole;
    for (std::uint32_t i = 0; i < c.pieces.count; ++i) {
      const auto piece = client->Next(wire::kFrameUnsolicited);
      ASSERT_TRUE(piece.has_value()) << "piece " << i;
      if (i == 0) {
        // The first piece carries the id, which is the sums id when averages exceed 1.
        EXPECT_EQ((*piece)[0], c.averages > 1 ? wire::kScanSumsId : wire::kScanId);
        // The first piece also holds at least the full header.
        EXPECT_GE(piece->size(), c.averages > 1 ? 8u : 6u);
      }
      whole.insert(whole.end(), piece->begin(), piece->end());
    }
    if (c.pieces.pacing == Pacing::kPause) {
      // count − 1 pauses lie between the pieces: two pieces need at least 100 ms.
      EXPECT_GE(std::chrono::steady_clock::now() - start,
                std::chrono::milliseconds(kPauseMs * (c.pieces.count - 1)));
    }
    ExpectScan(whole, setup, c.averages, {65535, 1000, 1040, 0});  // shutter closed
    // No extra piece arrives within 100 ms.
    EXPECT_FALSE(client->Next(wire::kFrameUnsolicited, 100).has_value());
    // The acknowledgement ends the one-scan run, so the next case can prepare again.
    ASSERT_TRUE(client->Acknowledge());
  }
}

// One piece of the next scan broken on the line, once: lost (its frame cut
// after half its payload, then a silence a receiver takes for the end of a
// frame) or sent twice; the scan after it is whole again.
TEST_F(UsbModel, APieceBrokenOnTheLineIsCutShortOrSentTwice) {
  using Pacing = Hx2040Model::ScanPieces::Pacing;
  using PieceFault = Hx2040Model::PieceFault;
  Plug(FlatLampDevice(3, 10), 1);
  model->SetScanPieces({4, Pacing::kBackToBack});  // 50 bytes: 17, then three of 11
  Prepare(FourPixels());
  // Reads one bulk IN transfer straight from the handle, so pad bytes and cut frames show as sent.
  // A failed transfer gives an empty buffer.
  const auto raw = [&] {
    Bytes buffer(256);
    const auto result = client->Handle().Transfer(device_frame::kBulkIn, buffer, 2000);
    buffer.resize(result.status == 0 ? result.count : 0);
    return buffer;
  };
  // kLost at index 1 hits the second piece.
  model->BreakNextScanPiece({PieceFault::Kind::kLost, 1});
  Start(1);
  const Bytes first = raw();
  ASSERT_EQ(first.size(), 4u + 17 + 1);  // with its pad byte
  const Bytes cut = raw();
  // Half of the 11 payload bytes is 5, after the 4-byte header.
  ASSERT_EQ(cut.size(), 4u + 5);
  EXPECT_EQ(cut[2], 11);  // the header announces the whole piece
  const auto afterCut = std::chrono::steady_clock::now();
  // The third piece, 11 bytes plus its pad, arrives only after the silence.
  EXPECT_EQ(raw().size(), 4u + 11 + 1);
  EXPECT_GE(std::chrono::steady_clock::now() - afterCut,
            std::chrono::milliseconds(Hx2040Model::kLostFrameSilenceMs - 20));
  EXPECT_EQ(raw().size(), 4u + 11 + 1);
  ASSERT_TRUE(client->Acknowledge());

  // The third piece of the next scan goes out twice. Start(2) asks for two scans.
  model->BreakNextScanPiece({PieceFault::Kind::kDoubled, 2});
  Start(2);
  std::vector<Bytes> pieces;
  // Five frames for the first scan: its four pieces plus the repeat.
  for (int i = 0; i < 5; ++i) {
    const auto piece = client->Next(wire::kFrameUnsolicited);
    ASSERT_TRUE(piece.has_value()) << "piece " << i;
    pieces.push_back(*piece);
  }
  // The repeat is byte for byte the same as the piece before it.
  EXPECT_EQ(pieces[2], pieces[3]);
  pieces.erase(pieces.begin() + 3);
  Bytes whole;
  for (const Bytes& piece : pieces) whole.insert(whole.end(), piece.begin(), piece.end());
  ExpectScan(whole, FourPixels(), 1, {65535, 1000, 1040, 0});
  ASSERT_TRUE(client->Acknowledge());
  whole.clear();
  for (int i = 0; i < 4; ++i) {  // the next scan is whole again
    const auto piece = client->Next(wire::kFrameUnsolicited);
    ASSERT_TRUE(piece.has_value()) << "piece " << i;
    whole.insert(whole.end(), piece->begin(), piece->end());
  }
  ExpectScan(whole, FourPixels(), 1, {65535, 1000, 1040, 0});
  // No further piece arrives within 100 ms.
  EXPECT_FALSE(client->Next(wire::kFrameUnsolicited, 100).has_value());
}

TEST_F(UsbModel, AnUnplugFaultEndsTheHostsTransfersAndTheDeviceComesBack) {
  Plug(FlatLampDevice(3, 10), 1);
  // Fires on the next REC_GET_DEVICE_CONFIG instead of an answer.
  model->Faults().Add({FaultKind::kUnplug, wire::REC_GET_DEVICE_CONFIG});
  ASSERT_TRUE(client->Send(wire::kFrameCommand, {wire::REC_GET_DEVICE_CONFIG, 0}));
  Bytes buffer(64);
  // The pending bulk IN transfer ends with status 1167 instead of data.
  EXPECT_EQ(client->Handle().Transfer(device_frame::kBulkIn, buffer, testing::kBoundMs).status,
            1167u);
  EXPECT_FALSE(model->UsbPlugged());
  // The same model comes back on usb:5-1, and a new client has to open it.
  ASSERT_TRUE(model->ReplugUsb());
  UsbClient again("usb:5-1");
  ASSERT_TRUE(again.Ok());
  EXPECT_EQ(again.Ask(wire::REC_GET_DIG_IN, {0}).at(0), 0x8A);
}

TEST(LineLamp, PixelOfWavelengthInvertsTheRelation) {
  // The linear relation is wavelength = 300 + 0.5 × pixel.
  const std::array<double, wire::kCoefficients> linear{300, 0.5, 0, 0, 0};
  const std::array<double, wire::kCoefficients> cubic{350, 0.28, -2.1e-5, -1.3e-9, 0};
  struct Row {
    const char* what;
    const std::array<double, wire::kCoefficients>& relation;
    double wavelength;
    std::optional<double> pixel;  // none: off the sensor
  };
  // 400.25 − 300 = 100.25, and divided by 0.5 that is pixel 200.5. The last pixel, 2047, sits at
  // 1323.5, so 1324 lies beyond it; 299.9 would be pixel −0.2.
  const Row rows[] = {
      {"linear, between pixels", linear, 400.25, 200.5},
      {"linear, first pixel", linear, 300, 0.0},
      {"linear, last pixel", linear, 300 + 0.5 * 2047, 2047.0},
      {"linear, below the sensor", linear, 299.9, std::nullopt},
      {"linear, above the sensor", linear, 1324, std::nullopt},
      {"cubic, at pixel 1500", cubic,
       350 + 0.28 * 1500 - 2.1e-5 * 1500 * 1500 - 1.3e-9 * 1500 * 1500 * 1500, 1500.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // 2048 pixels means pixels 0 to 2047 are on the sensor.
    const auto pixel = PixelOfWavelength(row.relation, row.wavelength, 2048);
    ASSERT_EQ(pixel.has_value(), row.pixel.has_value());
    if (pixel) {
      EXPECT_NEAR(*pixel, *row.pixel, 1e-6);
    }
  }
  // A sensor with no pixels gives no pixel, and so does a NaN wavelength.
  EXPECT_FALSE(PixelOfWavelength(linear, 400, 0).has_value());
  EXPECT_FALSE(PixelOfWavelength(linear, std::nan(""), 2048).has_value());
}

TEST_F(UsbModel, ALineLampShowsItsLinesWhereTheTrueRelationPutsThem) {
  DeviceDescription d;
  d.sensorType = 0;  // no extra samples
  d.nrPixels = 200;
  // The stored relation is wavelength = 400 + pixel.
  d.coefficients = {400, 1, 0, 0, 0};
  d.light.lampHeight = 100;
  Plug(d, 1);
  // By the stored relation the lines lie at pixels 50 and 120; a line off
  // the sensor is left out.
  EXPECT_EQ(model->SetLineLamp({450, 520, 700}), 2u);
  // By the stored relation, 450 maps to pixel 50 and 520 to pixel 120. 700 would be pixel 300,
  // past pixel 199.
  const std::vector<double> stored = model->LampPixels();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_NEAR(stored[0], 50, 1e-9);
  EXPECT_NEAR(stored[1], 120, 1e-9);
  // The true relation puts them 2.5 pixels earlier.
  model->SetTrueCoefficients({402.5, 1, 0, 0, 0});
  // 450 − 402.5 = 47.5 and 520 − 402.5 = 117.5.
  const std::vector<double> pixels = model->LampPixels();
  ASSERT_EQ(pixels.size(), 2u);
  EXPECT_NEAR(pixels[0], 47.5, 1e-9);
  EXPECT_NEAR(pixels[1], 117.5, 1e-9);

  // Opens the shutter so the lines reach the sensor.
  ASSERT_EQ(Unsequenced(client->Ask(wire::REC_SET_DIG_OUT, {3, 1})), Bytes{0x8B});
  MeasSetup setup;
  setup.stopPixel = 199;
  setup.integrationMs = 2;
  Prepare(setup);
  Start(1);
  const auto scan = client->Next(wire::kFrameUnsolicited);
  ASSERT_TRUE(scan.has_value());
  ASSERT_EQ(scan->size(), 6u + 2 * 200);
  // lineWidth keeps its default and serves as the Gaussian's standard deviation in the expected
  // values.
  const double width = d.light.lineWidth;
  for (std::uint32_t p = 0; p < 200; ++p) {
    double light = 0;
    for (double centre : pixels)
      light += 100 * std::exp(-(p - centre) * (p - centre) / (2 * width * width));
    // The dark level by parity plus 2 ms of line light; floor(x + 0.5) rounds to the nearest
    // count.
    const double expected = std::floor((p % 2 == 0 ? 1000 : 1040) + 2 * light + 0.5);
    // Sensor type 0 has no extra samples, so pixel p sits at byte 6 + 2p.
    EXPECT_EQ(codec::GetU16(*scan, 6 + 2 * p), expected) << "pixel " << p;
  }
  // Without lines the continuum is back.
  EXPECT_EQ(model->SetLineLamp({}), 0u);
  // Samples a default description's light directly: pixel 1024 reads above 1039 counts.
  EXPECT_GT(ModelSample(DeviceDescription{}.light, 1024, 1, true), 1000 + 39.0);
}

TEST(SeveralModels, ServeAtOnceEachWithItsOwnIdentity) {
  std::vector<std::unique_ptr<Hx2040Model>> models;
  std::vector<std::unique_ptr<PtyClient>> ptys;
  std::vector<std::unique_ptr<UsbClient>> usbs;
  // Three models serve at once, each on a pty and on USB port 10, 11 or 12 of bus 5.
  for (int i = 0; i < 3; ++i) {
    DeviceDescription d;
    d.serial = "MULTI000" + std::to_string(i);
    models.push_back(std::make_unique<Hx2040Model>(d));
    ptys.push_back(std::make_unique<PtyClient>(models.back()->ServePty()));
    ASSERT_TRUE(models.back()->PlugUsb(kTestBus, {static_cast<std::uint8_t>(10 + i)}));
    usbs.push_back(std::make_unique<UsbClient>("usb:5-" + std::to_string(10 + i)));
  }
  for (int i = 0; i < 3; ++i) {
    for (testing::HostClient* c : {static_cast<testing::HostClient*>(ptys[i].get()),
                                   static_cast<testing::HostClient*>(usbs[i].get())}) {
      // Both transports of model i must answer with that model's serial at bytes 14 to 22.
      const auto ident = c->Exchange(wire::REC_GET_IDENT);
      ASSERT_TRUE(ident.has_value());
      EXPECT_EQ(std::string(ident->begin() + 14, ident->begin() + 23),
                "MULTI000" + std::to_string(i));
    }
  }
}

}  // namespace
}  // namespace simulators::hx2040
