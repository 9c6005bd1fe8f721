// The scan assembly as one table of event scripts: each row is what the
// device sent and the line did to it, in the order the host saw it, through
// the real parser of the wire, and what the run posted.  Flat scans: every
// sample of a scan follows from its time label, so a scan that holds a byte
// not its own shows; every posted scan is checked so.
//
// Steps:  startN    a caller's start of N scans (0: until stopped)
//         a         an answer frame (a command's)
//         sL/K      the scan labelled L sent in K pieces, one frame each, cut
//                   as the device model cuts them (sL|K: K equal pieces);
//                   sL/K:F,F.. with faults F on pieces, each the piece's
//                   index followed by what the line did to it:
//                     l  lost (serial: half its payload, then DLE 0x41;
//                        USB: its header and half its payload, a silence)
//                     e  its end lost (serial: no DLE ETX; USB: as l)
//                     n  serial: its ETX lost (the DLE before it came)
//                     u  serial: cut right after the first DLE of a doubled
//                        payload byte 0x10 in its second half
//                     h  serial: cut right after the first DLE of its length's
//                        low byte 0x10 (a piece of 16 bytes)
//                     v  serial: cut right after the first DLE of its payload
//                        byte 12 from the end (a byte 0x10): an answer frame
//                        behind it makes up the size the frame states
//                     kN only its first N frame bytes (USB: then a silence)
//                     r  with k: the rest of its frame after the silence
//                     d  sent twice
//                     s  stray bytes before it (USB: a lone type byte and a
//                        silence)
//                     a  an answer frame right behind it
//                     tHH its frame's type byte is HH
//                     x  never sent (the device dropped its scan)
//                     p  the restart's stop is answered before it (the
//                        device finishes its scan after the stop)
//                     w  the restart's stop is answered, its wait gives up
//                        with pieces still coming, its start is sent and
//                        answered, then the piece comes
//         report    an error report in place of a scan
//         q         a silence of the line (USB)
//         +N        N ms pass
//         R         the restart after a refusal: its stop answered, the
//                   line quiet, its start and the start's answer
//         stop quiet busy restart started   the restart's steps one by one
// Checks: =C,C..    the codes the run posted, in order (0: a scan)
//         =over     the run is over (=on: it goes on)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "assembly_rig.hpp"

namespace spectrometer::hx2040::testing {
namespace {

constexpr std::uint32_t kPixels = 256;
constexpr std::uint8_t kDle = link::serial_frame::kDle;
constexpr std::uint8_t kUnexpectedAfterDle = 0x41;
constexpr std::uint64_t kSilenceMs = 150;

std::uint16_t PlainLevel(std::uint32_t label) {
  return static_cast<std::uint16_t>(2002 + 4 * label);
}
// A sample's high byte is the scan id: a piece cut there begins with it.
std::uint16_t IdLevel(std::uint32_t label) {
  return static_cast<std::uint16_t>(0xB000 + 4 * (label % 64));
}
// A sample's high byte is the error report's id 0xB5.
std::uint16_t ReportLevel(std::uint32_t label) {
  return static_cast<std::uint16_t>(0xB500 + 4 * (label % 64));
}
// A sample's high byte is DLE: the serial line doubles it.
std::uint16_t DleLevel(std::uint32_t label) {
  return static_cast<std::uint16_t>(0x1000 + 4 * (label % 64));
}
// A sample's high byte is a frame type (0x21): a frame's rest read as a frame
// takes its length from samples.
std::uint16_t FrameTypeLevel(std::uint32_t label) {
  return static_cast<std::uint16_t>(0x2100 + 4 * (label % 64));
}
// The samples of a row's scans.
enum Levels : int {
  kPlainLevels = 0,      // no high byte an id
  kIdLevels = 1,         // high bytes the scan id
  kReportLevels = 2,     // high bytes the error report's id
  kFrameTypeLevels = 3,  // high bytes a frame type
  kDleLevels = 4,        // high bytes DLE
};

struct Fault {
  bool lost = false;
  bool endLost = false;
  bool etxLost = false;
  bool cutInDle = false;
  bool cutInLength = false;
  bool cutToFit = false;
  int keep = -1;
  bool restAfter = false;
  bool doubled = false;
  bool stray = false;
  bool answerBehind = false;
  int type = -1;
  bool unsent = false;
  bool stopBefore = false;
  bool restartBefore = false;
};

class ScriptRunner {
 public:
  ScriptRunner(Wire wire, int levels) : wire_(wire), levels_(levels), rig_(wire, kPixels) {}

  std::uint16_t Level(std::uint32_t label) const {
    if (levels_ == kReportLevels) return ReportLevel(label);
    if (levels_ == kFrameTypeLevels) return FrameTypeLevel(label);
    if (levels_ == kDleLevels) return DleLevel(label);
    return levels_ == kIdLevels ? IdLevel(label) : PlainLevel(label);
  }

  void Run(const std::string& script) {
    std::istringstream steps(script);
    std::string step;
    while (steps >> step) {
      SCOPED_TRACE("step '" + step + "'");
      Step(step);
    }
    CheckPosted();
  }

 private:
  void Step(const std::string& step) {
    if (step.rfind("start", 0) == 0 && step != "started") {
      rig_.Start(std::stoi(step.substr(5)));
    } else if (step == "a") {
      rig_.Answer();
    } else if (step[0] == 's' && step.size() > 1 && std::isdigit(step[1])) {
      SendScan(step.substr(1));
    } else if (step == "report") {
      rig_.ErrorReport();
    } else if (step == "q") {
      rig_.Silence();
    } else if (step[0] == '+') {
      rig_.Advance(std::stoul(step.substr(1)));
    } else if (step == "R") {
      rig_.Restart();
    } else if (step == "stop") {
      rig_.StopAnswered();
    } else if (step == "quiet") {
      rig_.AwaitQuiet();
    } else if (step == "busy") {
      rig_.Awaited(false);
    } else if (step == "restart") {
      rig_.RestartStart();
    } else if (step == "started") {
      rig_.StartAnswered();
    } else if (step == "=over") {
      EXPECT_FALSE(rig_.RunActive());
    } else if (step == "=on") {
      EXPECT_TRUE(rig_.RunActive());
    } else if (step[0] == '=') {
      std::vector<int> expected;
      std::istringstream codes(step.substr(1));
      std::string code;
      while (std::getline(codes, code, ',')) expected.push_back(std::stoi(code));
      EXPECT_EQ(rig_.Codes(), expected) << Posted();
    } else {
      ADD_FAILURE() << "unknown step";
    }
  }

  void SendScan(const std::string& spec) {
    const bool equal = spec.find('|') != std::string::npos;
    const std::size_t slash = spec.find(equal ? '|' : '/');
    const std::size_t colon = spec.find(':');
    const auto label = static_cast<std::uint32_t>(std::stoul(spec.substr(0, slash)));
    const std::size_t count = std::stoul(spec.substr(slash + 1, colon - slash - 1));
    std::vector<Fault> faults(count);
    if (colon != std::string::npos) ParseFaults(spec.substr(colon + 1), faults);
    sent_.insert(label);
    const AssemblyRig::Bytes scan = FlatScan(label, kPixels, Level(label));
    const auto pieces = DevicePieces(scan, count, equal);
    for (std::size_t i = 0; i < pieces.size(); ++i) SendPiece(pieces[i], faults[i]);
  }

  static void ParseFaults(const std::string& text, std::vector<Fault>& faults) {
    std::istringstream list(text);
    std::string item;
    while (std::getline(list, item, ',')) {
      std::size_t at = 0;
      while (at < item.size() && std::isdigit(item[at])) ++at;
      Fault& f = faults.at(std::stoul(item.substr(0, at)));
      while (at < item.size()) {
        const char c = item[at++];
        if (c == 'l') f.lost = true;
        if (c == 'e') f.endLost = true;
        if (c == 'n') f.etxLost = true;
        if (c == 'u') f.cutInDle = true;
        if (c == 'h') f.cutInLength = true;
        if (c == 'v') f.cutToFit = true;
        if (c == 'r') f.restAfter = true;
        if (c == 'd') f.doubled = true;
        if (c == 's') f.stray = true;
        if (c == 'a') f.answerBehind = true;
        if (c == 'x') f.unsent = true;
        if (c == 'p') f.stopBefore = true;
        if (c == 'w') f.restartBefore = true;
        if (c == 'k' || c == 't') {
          std::size_t end = at;
          while (end < item.size() && std::isxdigit(item[end]) &&
                 (c == 't' || std::isdigit(item[end])))
            ++end;
          const int value = std::stoi(item.substr(at, end - at), nullptr, c == 't' ? 16 : 10);
          (c == 'k' ? f.keep : f.type) = value;
          at = end;
        }
      }
    }
  }

  void SendPiece(const AssemblyRig::Bytes& piece, const Fault& f) {
    if (f.stopBefore) rig_.StopAnswered();
    if (f.restartBefore) {
      rig_.StopAnswered();
      rig_.Awaited(false);
      rig_.RestartStart();
      rig_.StartAnswered();
    }
    if (f.unsent) return;
    if (f.stray) {
      if (wire_ == Wire::kSerial) {
        const AssemblyRig::Bytes stray{0x55, link::kFrameUnsolicited, link::kFrameCommand};
        rig_.Line(stray);
      } else {
        const AssemblyRig::Bytes lone{link::kFrameUnsolicited};
        rig_.Line(lone);
        rig_.Silence();
        rig_.Advance(60);
      }
    }
    AssemblyRig::Bytes frame = rig_.Frame(link::kFrameUnsolicited, piece);
    if (f.type >= 0) frame[wire_ == Wire::kSerial ? 2 : 0] = static_cast<std::uint8_t>(f.type);
    if (wire_ == Wire::kSerial && f.cutToFit) {
      // DLE DLE STX and an answer's header and payload of 4: 12 bytes.
      constexpr std::size_t kHeader = 8;  // DLE STX type sequence flag reserved length
      constexpr std::size_t kAnswerFrame = 12;
      const std::size_t at = piece.size() - kAnswerFrame;
      EXPECT_EQ(piece[at], kDle);
      const auto before = static_cast<std::size_t>(
          std::count(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(at), kDle));
      frame.resize(kHeader + at + before + 1);
      rig_.Line(frame);
    } else if (wire_ == Wire::kSerial && f.cutInLength) {
      constexpr std::size_t kLengthLow = 6;  // DLE STX type sequence flag reserved
      EXPECT_EQ(frame[kLengthLow], kDle);
      frame.resize(kLengthLow + 1);
      rig_.Line(frame);
    } else if (wire_ == Wire::kSerial && f.cutInDle) {
      // The frame's payload begins after its 8 header bytes (none of them
      // DLE here); the first DLE DLE past the middle of the frame.
      std::size_t at = frame.size() / 2;
      while (at + 1 < frame.size() && !(frame[at] == kDle && frame[at + 1] == kDle)) ++at;
      frame.resize(at + 1);
      rig_.Line(frame);
    } else if (wire_ == Wire::kSerial && (f.lost || f.endLost || f.etxLost)) {
      frame.resize(frame.size() - (f.etxLost ? 1 : 2));  // no ETX, or no DLE ETX
      if (f.lost) {
        const auto stuffed =
            piece.size() + static_cast<std::size_t>(std::count(piece.begin(), piece.end(), kDle));
        const std::size_t header = frame.size() - stuffed;
        const std::size_t half = piece.size() / 2;
        const std::size_t keep =
            half + static_cast<std::size_t>(std::count(
                       piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(half), kDle));
        frame.resize(header + keep);
        frame.push_back(kDle);
        frame.push_back(kUnexpectedAfterDle);
      }
      rig_.Line(frame);
    } else if (wire_ == Wire::kSerial && f.keep >= 0) {
      frame.resize(std::min<std::size_t>(static_cast<std::size_t>(f.keep), frame.size()));
      rig_.Line(frame);
    } else if (wire_ == Wire::kUsb && (f.lost || f.endLost || f.keep >= 0)) {
      const std::size_t keep = std::min<std::size_t>(
          f.keep >= 0 ? static_cast<std::size_t>(f.keep) : 4 + piece.size() / 2, frame.size());
      const AssemblyRig::Bytes rest(frame.begin() + static_cast<std::ptrdiff_t>(keep), frame.end());
      frame.resize(keep);
      rig_.Line(frame);
      rig_.Silence();
      rig_.Advance(kSilenceMs);
      if (f.restAfter) rig_.Line(rest);
    } else {
      rig_.Line(frame);
      if (f.doubled) rig_.Line(frame);
    }
    if (f.answerBehind) rig_.Answer();
  }

  std::string Posted() const {
    std::string text = "posted:";
    for (const AssemblyRig::Outcome& o : rig_.Outcomes())
      text += " " + (o.code == 0 ? "#" + std::to_string(o.label) : std::to_string(o.code));
    return text;
  }

  // Every scan posted 0 is one the device sent, whole, and posted once.
  void CheckPosted() {
    std::set<std::uint32_t> posted;
    for (const AssemblyRig::Outcome& o : rig_.Outcomes()) {
      if (o.code != 0) continue;
      EXPECT_TRUE(sent_.count(o.label)) << "label " << o.label << " never sent";
      EXPECT_TRUE(posted.insert(o.label).second) << "label " << o.label << " posted twice";
      EXPECT_EQ(o.samples, std::vector<std::uint32_t>(kPixels, Level(o.label)))
          << "label " << o.label;
    }
  }

  Wire wire_;
  int levels_;
  AssemblyRig rig_;
  std::set<std::uint32_t> sent_;
};

enum class On : std::uint8_t { kBoth, kSerial, kUsb };

struct Row {
  const char* name;
  On on;
  int levels;  // Levels (false: plain, true: the scan id)
  const char* script;
};

void RunRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    for (const Wire wire : {Wire::kSerial, Wire::kUsb}) {
      if ((row.on == On::kSerial && wire != Wire::kSerial) ||
          (row.on == On::kUsb && wire != Wire::kUsb))
        continue;
      SCOPED_TRACE(std::string(row.name) + (wire == Wire::kSerial ? " (serial)" : " (USB)"));
      ScriptRunner(wire, row.levels).Run(row.script);
    }
  }
}

// The healthy paths: whole scans, scans in pieces, several together, the
// run's end, and the answers between pieces.
TEST(ScanAssembly, HealthyScansAreDeliveredWholeAndOnce) {
  RunRows({
      {"whole scans", On::kBoth, false, "start3 a s1/1 s2/1 s3/1 =0,0,0 =over"},
      {"eight pieces each, answers between", On::kBoth, true,
       "start2 a s1/8:3a,5a s2/8 =0,0 =over"},
      {"pieces awaited across wake-ups", On::kBoth, false, "start1 a s1/3:0a +1500 s2/1 =0 =over"},
      {"a scan after the run's last is no part of it", On::kBoth, false,
       "start1 a s1/2 s2/2 =0 =over"},
      {"an endless run", On::kBoth, true, "start0 a s1/4 s2/4 s3/4 =0,0,0 =on"},
  });
}

// The rows of the device tests of a broken line, as scripts: each fault
// costs one refusal (two in a row at most two), and every posted scan is
// exact.
TEST(ScanAssembly, ALossCostsTheScanItDamagedOnly) {
  RunRows({
      {"the fourth of eight lost, an answer behind it", On::kBoth, false,
       "start5 a s1/8 s2/8:3la R s3/8 s4/8 s5/8 s6/8 =0,-8,0,0,0,0 =over"},
      {"the first of eight lost, an answer behind it", On::kBoth, false,
       "start5 a s1/8 s2/8:0la R s3/8 s4/8 s5/8 s6/8 =0,-8,0,0,0,0 =over"},
      {"the fourth of eight lost, pieces beginning with the id", On::kBoth, true,
       "start5 a s1/8 s2/8:3l s3/8 R s4/8 s5/8 s6/8 =0,-8,0,0,0,0 =over"},
      {"the first of eight lost, pieces beginning with the id", On::kBoth, true,
       "start5 a s1/8 s2/8:0l s3/8 R s4/8 s5/8 s6/8 =0,-8,0,0,0,0 =over"},
      // A sample's high byte 0xB5 at a piece's start is no error report.
      {"the first of eight lost, pieces beginning with the error report's id", On::kBoth,
       kReportLevels, "start5 a s1/8 s2/8:0l s3/8 R s4/8 s5/8 s6/8 =0,-8,0,0,0,0 =over"},
      {"the fourth of one scan lost, then the first of the next", On::kBoth, false,
       "start5 a s1/8 s2/8:3l s3/8:0l R s4/8 s5/8 s6/8 s7/8 =0,-8,-8,0,0,0,0 =over"},
      {"a frame cut in its length", On::kUsb, false,
       "start5 a s1/8 s2/8:3k3 s3/8 R s4/8 s5/8 s6/8 s7/8 =0,-8,0,0,0,0 =over"},
      {"a frame cut after its first payload byte, its rest after the silence", On::kUsb, false,
       "start5 a s1/8 s2/8:3k5r s3/8 R s4/8 s5/8 s6/8 =0,-8,0,0,0,0 =over"},
      {"a first frame cut in its time label, its rest after the silence", On::kUsb, true,
       "start5 a s1/8 s2/8:0k6r s3/8 R s4/8 s5/8 s6/8 =0,-8,0,0,0,0 =over"},
      // The rest begins at a sample's high byte 0x21: read as a frame, its
      // length would be samples.
      {"a frame cut in its payload, its rest after the silence beginning with a frame type",
       On::kUsb, kFrameTypeLevels,
       "start5 a s1/8 s2/8:3k6r s3/8 R s4/8 s5/8 s6/8 =0,-8,0,0,0,0 =over"},
      {"a frame cut in its payload, its rest beginning with a frame type, the device awaiting "
       "the host",
       On::kUsb, kFrameTypeLevels,
       "start5 a s1/8 s2/8:7k6r +2100 R s3/8 s4/8 s5/8 s6/8 =0,-8,0,0,0,0 =over"},
      {"the second lost, the rest dropped at the stop, then the next run's first lost", On::kBoth,
       true,
       "start5 a s1/8 s2/8:1l s3/8 stop s4/8:4x,5x,6x,7x quiet restart started s5/8:0l s6/8 R "
       "s7/8 s8/8 =0,-8,0,-8,0,0,0 =over"},
  });
}

// A device that sends its next scan only once the last one is acknowledged:
// a scan whose last piece is lost is refused when its pieces stop, and the
// loss the link counts after it is that scan's, not the next run's.
TEST(ScanAssembly, APieceLostAtTheEndOfAnAwaitedScanCostsThatScanOnly) {
  RunRows({
      {"the last of five lost", On::kBoth, true,
       "start4 a s1/5 s2/5:4l +2100 R s3/5 s4/5 s5/5 =0,-8,0,0,0 =over"},
      {"the last of five lost, an answer behind it", On::kBoth, true,
       "start4 a s1/5 s2/5:4la +2100 R s3/5 s4/5 s5/5 =0,-8,0,0,0 =over"},
      {"the end of the last of five lost", On::kBoth, true,
       "start4 a s1/5 s2/5:4e +2100 R s3/5 s4/5 s5/5 =0,-8,0,0,0 =over"},
      {"the second of two lost", On::kBoth, true,
       "start4 a s1/2 s2/2:1l +2100 R s3/2 s4/2 s5/2 =0,-8,0,0,0 =over"},
  });
}

// The run's last scans lost whole with nothing after them: on a serial line
// only the port's own count shows it, or, where the frame never ended, the
// frame the port holds begun (its loss counted only once the restart's stop
// ends it).
TEST(ScanAssembly, TheLastScansLostWholeAreRefusedOnceAndAskedForAgain) {
  RunRows({
      {"the last of two lost", On::kSerial, false,
       "start2 a s1/1 s2/1:0l +2600 =0,-8 R s3/1 =0,-8,0 =over"},
      {"the last two of three lost", On::kSerial, false,
       "start3 a s1/1 s2/1:0l s3/1:0l +2600 =0,-8 R s4/1 s5/1 =0,-8,0,0 =over"},
      // No message of the run came before: the line is looked at from the
      // start on.
      {"the only scan lost", On::kSerial, false, "start1 a s1/1:0l +2600 =-8 R s2/1 =-8,0 =over"},
      {"every scan lost, the last frame's end too", On::kSerial, false,
       "start3 a s1/1:0l s2/1:0l s3/1:0e +2600 =-8 R s4/1 s5/1 s6/1 =-8,0,0,0 =over"},
      {"the scan after a restart lost, nothing after it", On::kSerial, false,
       "start2 a s1/1 s2/1:0l +2600 =0,-8 R s3/1:0l +2600 =0,-8,-8 R s4/1 =0,-8,-8,0 =over"},
      {"the scan after a restart, its frame's end lost", On::kSerial, false,
       "start2 a s1/1 s2/1:0l +2600 =0,-8 R s3/1:0e +2600 =0,-8,-8 R s4/1 =0,-8,-8,0 =over"},
      {"the last of two, its frame's end lost", On::kSerial, false,
       "start2 a s1/1 s2/1:0e +1900 =0 +700 =0,-8 R s3/1 =0,-8,0 =over"},
      {"the last of two, its frame's end lost, pieces beginning with the id", On::kSerial, true,
       "start2 a s1/1 s2/1:0e +2600 =0,-8 R s3/1 =0,-8,0 =over"},
      {"the last of two, its frame stopping after its first DLE", On::kSerial, false,
       "start2 a s1/1 s2/1:0k1 +2600 =0,-8 R s3/1 =0,-8,0 =over"},
      {"the last of two, its frame stopping in its header", On::kSerial, false,
       "start2 a s1/1 s2/1:0k5 +2600 =0,-8 R s3/1 =0,-8,0 =over"},
      {"the last of two, its frame stopping in its length", On::kUsb, false,
       "start2 a s1/1 s2/1:0k3 +1700 =0 +700 =0,-8 R s3/1 =0,-8,0 =over"},
      {"the last of two, its frame cut at byte 2, its rest after the silence", On::kUsb, true,
       "start2 a s1/1 s2/1:0k2r +2600 =0,-8 R s3/1 =0,-8,0 =over"},
      {"the last of two, its frame's type byte changed", On::kUsb, false,
       "start2 a s1/1 s2/1:0tA4 +1700 =0 +700 =0,-8 R s3/1 =0,-8,0 =over"},
      {"the last of two, its frame's end lost, an endless run", On::kSerial, false,
       "start0 a s1/1 s2/1:0e +2600 =0,-8 R s3/1 s4/1 =0,-8,0,0 =on"},
  });
}

// Faults of one frame that once cost more than the scan they damaged.
TEST(ScanAssembly, OneDamagedFrameCostsOneRefusal) {
  RunRows({
      // The device holds its next scan until the acknowledgement: nothing
      // follows the cut frame but the restart's stop and its answer.
      {"an awaited scan's last frame stopping after 2 bytes, 5 pieces", On::kUsb, true,
       "start7 a s1/5 s2/5 s3/5:4k2 +2100 R s4/5 s5/5 s6/5 s7/5 s8/5 =0,0,-8,0,0,0,0,0 =over"},
      {"an awaited scan's last frame cut at byte 2, its rest after the silence, 3 pieces", On::kUsb,
       false,
       "start7 a s1/3 s2/3 s3/3:2k2r +2100 R s4/3 s5/3 s6/3 s7/3 s8/3 =0,0,-8,0,0,0,0,0 =over"},
      {"an awaited scan's last frame cut at byte 3, its rest after the silence, 5 pieces", On::kUsb,
       true,
       "start7 a s1/5 s2/5 s3/5:4k3r +2100 R s4/5 s5/5 s6/5 s7/5 s8/5 =0,0,-8,0,0,0,0,0 =over"},
      // A device whose next scan comes about when the wait for the pieces
      // runs out: it comes before the restart's stop, the loss behind the
      // refused scan's last piece was that piece.
      {"a scan's last frame cut in its length, its pieces stopped, the next scan before the stop",
       On::kUsb, true,
       "start6 a s1/5 s2/5 s3/5:4k3 +2100 s4/5 R s5/5 s6/5 s7/5 =0,0,-8,0,0,0,0 =over"},
      {"a scan's last frame cut before its payload, its pieces stopped, the next scan before the "
       "stop",
       On::kUsb, true,
       "start6 a s1/5 s2/5 s3/5:4k4 +2100 s4/5 R s5/5 s6/5 s7/5 =0,0,-8,0,0,0,0 =over"},
      // Only its ETX lost: the stop's answer (or the next scan) begins
      // right behind the frame's last DLE (which may as well be all that
      // came of a frame between them: what comes up to the restart is
      // dropped).
      {"an awaited scan's last frame losing its ETX, 5 pieces", On::kSerial, true,
       "start7 a s1/5 s2/5 s3/5:4n +2100 R s4/5 s5/5 s6/5 s7/5 s8/5 =0,0,-8,0,0,0,0,0 =over"},
      {"an awaited scan's last frame losing its ETX, 3 pieces", On::kSerial, false,
       "start5 a s1/3 s2/3:2n +2100 R s3/3 s4/3 s5/3 s6/3 =0,-8,0,0,0,0 =over"},
      {"a free-running scan's last frame losing its ETX", On::kSerial, true,
       "start5 a s1/5 s2/5:4n s3/5 s4/5 R s5/5 s6/5 s7/5 s8/5 =0,-8,0,0,0,0 =over"},
      // Cut right after the first DLE of a payload byte 0x10: the stop's
      // answer (or the next scan's head) is read as the rest of its payload.
      // That DLE may as well be all that came of a frame between them: what
      // comes up to the restart is dropped, not refused.
      {"an awaited scan's last frame cut after the first DLE of a byte 0x10", On::kSerial,
       kDleLevels, "start5 a s1/3 s2/3:2u +2100 R s3/3 s4/3 s5/3 s6/3 =0,-8,0,0,0,0 =over"},
      {"an awaited scan's last frame cut after a DLE, the stop's answer making up its size",
       On::kSerial, kDleLevels,
       "start5 a s1/3 s2/3:2v +2100 R s3/3 s4/3 s5/3 s6/3 =0,-8,0,0,0,0 =over"},
      {"an awaited scan's last frame cut after the first DLE of its length", On::kSerial, true,
       "start5 a s1/32 s2/32:31h +2100 R s3/32 s4/32 s5/32 s6/32 =0,-8,0,0,0,0 =over"},
      {"a free-running scan's frame cut after the first DLE of a byte 0x10", On::kSerial,
       kDleLevels, "start5 a s1/4 s2/4:1u s3/4 s4/4 R s5/4 s6/4 s7/4 s8/4 =0,-8,0,0,0,0 =over"},
      // A free-running run's last scan loses its last piece: refused when its
      // pieces stop; the scan the device sends before the restart's stop
      // reaches it comes after that loss, which was all the refused scan's.
      {"a free-running run's last scan losing its last piece, a scan at the stop", On::kSerial,
       false,
       "start3 a s1/5 s2/5 s3/5:4l +2600 s4/5:3x,4x stop quiet restart started s5/5 "
       "=0,0,-8,0 =over"},
      {"the same, its end lost, the scan at the stop finished", On::kSerial, true,
       "start3 a s1/5 s2/5 s3/5:4e +2600 s4/5 stop quiet restart started s5/5 =0,0,-8,0 =over"},
      // The piece goes to the answers, a loss of unknown size: what comes
      // before the restart is dropped, not refused again.
      {"the same, its last piece's type byte changed", On::kSerial, true,
       "start3 a s1/5 s2/5 s3/5:4t55 +2600 s4/5:3x,4x stop quiet restart started s5/5 s6/5 "
       "=0,0,-8,0 =over"},
      // The frame it swallows is itself cut: both frames' payloads are lost.
      {"a frame cut after the first DLE of a byte 0x10, the next scan's head cut", On::kSerial,
       kDleLevels, "start5 a s1/4 s2/4:3u s3/4:0e s4/4 R s5/4 s6/4 s7/4 s8/4 =0,-8,0,0,0,0 =over"},
      // The first run after the device was opened: no message came before
      // its first scan.
      {"the first scan of the first run loses its head, pieces beginning with the id", On::kSerial,
       true, "start6 a s1/4:0e s2/4 R s3/4 s4/4 s5/4 s6/4 s7/4 =-8,0,0,0,0,0,0 =over"},
      {"the first scan of the first run loses its head (DLE 0x41)", On::kSerial, true,
       "start6 a s1/4:0l s2/4 R s3/4 s4/4 s5/4 s6/4 s7/4 =-8,0,0,0,0,0,0 =over"},
      {"the first scan of the first run, its first frame stopping in its header", On::kUsb, true,
       "start6 a s1/4:0k3 s2/4 R s3/4 s4/4 s5/4 s6/4 s7/4 s8/4 =-8,0,0,0,0,0,0 =over"},
      {"the same in a second run", On::kUsb, true,
       "start1 a s0/4 start6 a s1/4:0k3 s2/4 R s3/4 s4/4 s5/4 s6/4 s7/4 s8/4 =0,-8,0,0,0,0,0,0 "
       "=over"},
      // Each of its frames loses its DLE ETX: the next frame's start ends
      // it, and the intact scan after it carries the whole loss.
      {"a free-running scan lost whole, scans following", On::kSerial, false,
       "start10 a s1/3 s2/3 s3/3:0e,1e,2e s4/3 s5/3 R s6/3 s7/3 s8/3 s9/3 s10/3 s11/3 s12/3 "
       "=0,0,-8,0,0,0,0,0,0,0,0 =over"},
      {"a free-running scan lost whole in an endless run, pieces beginning with the id",
       On::kSerial, true, "start0 a s1/3 s2/3:0e,1e,2e s3/3 s4/3 R s5/3 s6/3 =0,-8,0,0,0 =on"},
      // The frame goes to the answers, counted as a loss of unknown size.
      {"a changed type byte on a serial line, equal pieces", On::kSerial, false,
       "start4 a s1|4 s2|4:2t55 s3|4 R s4|4 s5|4 s6|4 =0,-8,0,0,0 =over"},
      {"a changed type byte on a serial line, pieces beginning with the id", On::kSerial, true,
       "start4 a s1/4 s2/4:1t7f s3/4 R s4/4 s5/4 s6/4 =0,-8,0,0,0 =over"},
      // Its bytes are no frame's: skipped, and counted as a loss of unknown
      // size.
      {"a changed type byte on USB, equal pieces", On::kUsb, false,
       "start4 a s1|4 s2|4:2t55 s3|4 R s4|4 s5|4 s6|4 =0,-8,0,0,0 =over"},
      {"a changed type byte on USB, pieces beginning with the id", On::kUsb, true,
       "start4 a s1/4 s2/4:1t7f s3/4 R s4/4 s5/4 s6/4 =0,-8,0,0,0 =over"},
      // Pieces of 4 bytes whose samples' high bytes are 0xB5: after the lost
      // head each is of the error report's size and id.
      {"a first frame lost, the next piece the error report's size and id", On::kSerial,
       kReportLevels,
       "start5 a s1/128 s2/128:0l s3/128 R s4/128 s5/128 s6/128 s7/128 =0,-16,0,0,0,0 =over"},
      {"a first frame cut before its payload, the next piece the error report's size and id",
       On::kUsb, kReportLevels,
       "start5 a s1/128 s2/128:0k4 s3/128 R s4/128 s5/128 s6/128 s7/128 =0,-16,0,0,0,0 =over"},
      {"a first frame cut in its length, the next piece the error report's size and id", On::kUsb,
       kReportLevels,
       "start5 a s1/128 s2/128:0k3 s3/128 R s4/128 s5/128 s6/128 s7/128 =0,-16,0,0,0,0 =over"},
      // Pieces of 4 bytes, the samples' high bytes 0xB5: after a head lost
      // with no size known, each piece has an error report's size and id.
      {"a head's type byte changed, pieces of an error report's size", On::kSerial, kReportLevels,
       "start3 a s46336|130 s46337|130:0t55 R s46338|130 s46339|130 =0,-16,0,0 =over"},
      {"a head lost, pieces of an error report's size", On::kSerial, kReportLevels,
       "start3 a s46336|130 s46337|130:0l R s46338|130 s46339|130 =0,-16,0,0 =over"},
      // Equal pieces: the head sent twice and the scan's other pieces but
      // the last make exactly its size.  The copy starts the scan again.
      {"a doubled first piece whose sizes fit", On::kBoth, false,
       "start3 a s1|4 s2|4:0d R s3|4 s4|4 =0,-8,0,0 =over"},
      {"a doubled first piece whose sizes fit, pieces beginning with the id", On::kBoth, true,
       "start3 a s1|2 s2|2:0d R s3|2 s4|2 =0,-8,0,0 =over"},
  });
}

// The restart after an error report in place of a scan (-16) stops a
// free-running device in the middle of the next scan's pieces: whether the
// device finishes that scan after the stop or drops it, the new run never
// completes it with its own pieces.
TEST(ScanAssembly, ARestartNeverCompletesAScanBegunBeforeIt) {
  RunRows({
      {"two pieces, finished after the stop", On::kBoth, false,
       "start6 a s1/2 report s2/2:1p quiet restart started s3/2 s4/2 s5/2 s6/2 s7/2 "
       "=0,-16,0,0,0,0,0 =over"},
      {"two pieces, dropped at the stop", On::kBoth, false,
       "start6 a s1/2 report s2/2:1x stop quiet restart started s3/2 s4/2 s5/2 s6/2 s7/2 "
       "=0,-16,0,0,0,0,0 =over"},
      {"eight pieces, finished after the stop", On::kBoth, false,
       "start6 a s1/8 report s2/8:1p quiet restart started s3/8 s4/8 s5/8 s6/8 s7/8 "
       "=0,-16,0,0,0,0,0 =over"},
      {"eight pieces, dropped at the stop", On::kBoth, false,
       "start6 a s1/8 report s2/8:1x,2x,3x,4x,5x,6x,7x stop quiet restart started s3/8 s4/8 s5/8 "
       "s6/8 s7/8 =0,-16,0,0,0,0,0 =over"},
  });
}

// The restart's wait after its stop gives up while the device still sends
// the scan it was in: that scan's last pieces come after the new start and
// begin with the scan id.  They are dropped without a refusal, and no scan
// posted holds their bytes.
TEST(ScanAssembly, PiecesOfTheScanInProgressAfterTheNewStartAreDropped) {
  RunRows({
      {"the third of four after the start", On::kBoth, true,
       "start6 a s1/4 report s2/4:2w s3/4 s4/4 s5/4 s6/4 s7/4 s8/4 =0,-16,0,0,0,0,0 =over"},
      {"the fourth of four after the start", On::kBoth, true,
       "start6 a s1/4 report s2/4:3w s3/4 s4/4 s5/4 s6/4 s7/4 s8/4 =0,-16,0,0,0,0,0 =over"},
      {"the sixth of eight after the start", On::kBoth, true,
       "start6 a s1/8 report s2/8:5w s3/8 s4/8 s5/8 s6/8 s7/8 s8/8 =0,-16,0,0,0,0,0 =over"},
      {"the second of two after the start", On::kBoth, true,
       "start6 a s1/2 report s2/2:1w s3/2 s4/2 s5/2 s6/2 s7/2 s8/2 =0,-16,0,0,0,0,0 =over"},
      {"after a refusal of a lost piece", On::kBoth, true,
       "start6 a s1/4 s2/4:1l s3/4:2w s4/4 s5/4 s6/4 s7/4 s8/4 s9/4 =0,-8,0,0,0,0,0 =over"},
      {"the third of four after the start, the fourth lost", On::kBoth, true,
       "start6 a s1/4 report s2/4:2w,3l s3/4 s4/4 s5/4 s6/4 s7/4 s8/4 =0,-16,0,0,0,0,0 =over"},
      {"the fifth of eight after the start, the seventh lost", On::kBoth, true,
       "start6 a s1/8 report s2/8:4w,6l s3/8 s4/8 s5/8 s6/8 s7/8 s8/8 =0,-16,0,0,0,0,0 =over"},
      {"the third of four after the start, an endless run", On::kBoth, true,
       "start0 a s1/4 report s2/4:2w s3/4 s4/4 =0,-16,0,0 =on"},
      {"the third of four after the start, the next scan's first lost", On::kBoth, true,
       "start6 a s1/4 report s2/4:2w s3/4:0l s4/4 R s5/4 s6/4 s7/4 s8/4 s9/4 =0,-16,-8,0,0,0,0,0 "
       "=over"},
      {"plain levels", On::kBoth, false,
       "start6 a s1/4 report s2/4:2w s3/4 s4/4 s5/4 s6/4 s7/4 s8/4 =0,-16,0,0,0,0,0 =over"},
  });
}

// More rows of the device tests of a broken line, in the shapes the device
// rows send them (their piece counts and sample levels).
TEST(ScanAssembly, TheBrokenLineRowsCostTheirDamagedScansOnly) {
  RunRows({
      {"the fourth lost, an answer behind it, pieces beginning with the id", On::kBoth, true,
       "start5 a s1/8 s2/8:3la s3/8 R s4/8 s5/8 s6/8 =0,-8,0,0,0,0 =over"},
      {"the fourth of one scan lost, then the fourth of the next", On::kBoth, true,
       "start5 a s1/8 s2/8:3l s3/8:3l R s4/8 s5/8 s6/8 s7/8 =0,-8,-8,0,0,0,0 =over"},
      // On USB each lost scan arrives cut and is refused as it comes.
      {"the last of two lost", On::kUsb, false,
       "start2 a s1/1 s2/1:0l +2600 =0,-8 R s3/1 =0,-8,0 =over"},
      {"the last two of three lost", On::kUsb, false,
       "start3 a s1/1 s2/1:0l s3/1:0l +2600 =0,-8,-8 R s4/1 s5/1 =0,-8,-8,0,0 =over"},
      // Every sample's high byte is the frame type 0x21.
      {"the second piece cut after its reserved byte, its rest after the silence", On::kUsb,
       kFrameTypeLevels, "start5 a s1/4 s2/4:1k2r s3/4 R s4/4 s5/4 s6/4 s7/4 =0,-8,0,0,0,0 =over"},
      {"the second piece cut after its length's low byte, its rest after the silence", On::kUsb,
       kFrameTypeLevels, "start5 a s1/4 s2/4:1k3r s3/4 R s4/4 s5/4 s6/4 s7/4 =0,-8,0,0,0,0 =over"},
      {"the last piece cut after its length's low byte, its rest after the silence", On::kUsb,
       kFrameTypeLevels, "start5 a s1/4 s2/4:3k3r s3/4 R s4/4 s5/4 s6/4 s7/4 =0,-8,0,0,0,0 =over"},
      {"the first scan of the first run: its first frame's DLE ETX lost, 8 pieces", On::kSerial,
       true, "start6 a s1/8:0e s2/8 R s3/8 s4/8 s5/8 s6/8 s7/8 =-8,0,0,0,0,0,0 =over"},
      {"the first scan of the first run: its first frame cut by DLE 0x41, 3 pieces", On::kSerial,
       true, "start6 a s1/3:0l s2/3 R s3/3 s4/3 s5/3 s6/3 s7/3 =-8,0,0,0,0,0,0 =over"},
      {"the first scan of the first run: its first frame stopping in its header, 8 pieces",
       On::kUsb, true,
       "start6 a s1/8:0k3 s2/8 R s3/8 s4/8 s5/8 s6/8 s7/8 s8/8 =-8,0,0,0,0,0,0 =over"},
      {"a doubled first piece whose sizes fit, two halves", On::kBoth, false,
       "start4 a s1|2 s2|2:0d R s3|2 s4|2 s5|2 =0,-8,0,0,0 =over"},
  });
}

// The seeded device schedules that once failed (the broken-line device
// test's once-failing seeds), each as the line events that made it fail:
// free-running devices whose pieces begin with the id, where a piece of a
// refused scan, or of one begun before a restart, was posted as the head of
// a scan (40025, 40156, 50100, 5005), and whole scans lost two in a row as
// the device's last, with no scan message after them: only the answers
// behind them, those to a caller's polls and the port's own count show the
// loss (40088).  Every scan posted is its own, and each damaged scan costs one
// refusal at most.
TEST(ScanAssembly, TheSeededSchedulesThatOnceFailedCostTheirDamagedScansOnly) {
  RunRows({
      // 7 scans of 7 pieces, dropping a scan at a stop: the third's third
      // piece lost (USB: 12 bytes kept), the restart's stop in the fourth,
      // later a doubled first piece.
      {"seed 40025", On::kBoth, true,
       "start7 a s1/7 s2/7 s3/7:2lk12 s4/7:3x,4x,5x,6x stop quiet restart started s5/7 s6/7 s7/7 "
       "s8/7:0d s9/7 =0,0,-8,0,0,0,-8,0,0 =over"},
      // 10 scans of 4 pieces, finishing a scan after a stop: the second's
      // third piece lost, stray bytes before the next one's last, whose last
      // pieces come after the restart's stop; later a last piece lost (USB:
      // 11 bytes kept), then stray bytes again.
      {"seed 40156", On::kBoth, true,
       "start10 a s1/4 s2/4:2l s3/4:2p,3s quiet restart started s4/4 s5/4 s6/4:3lk11 s7/4 R s8/4 "
       "s9/4 s10/4:3s s11/4 s12/4 s13/4 =0,-8,0,0,0,-8,0,0,0,0,0,0 =over"},
      // 9 scans of 9 pieces back to back, dropping a scan at a stop: stray
      // bytes, then a piece's DLE ETX lost, the restart's stop in the next
      // scan, then another DLE ETX lost.
      {"seed 50100", On::kBoth, true,
       "start9 a s1/9 s2/9:5s s3/9 s4/9 s5/9:6e s6/9:4x,5x,6x,7x,8x stop quiet restart started "
       "s7/9 s8/9:2e s9/9 R s10/9 s11/9 s12/9 =0,0,0,0,-8,0,-8,0,0,0,0 =over"},
      // 10 scans of 10 pieces, polled (answers between pieces), dropping a
      // scan at each stop: a piece lost; a last piece cut with its rest
      // after the silence, then the next scan's fifth piece lost; a piece
      // cut with its rest after the silence and an answer behind it.
      {"seed 5005", On::kBoth, true,
       "start10 a s1/10:3a s2/10:2l,6a s3/10:5x,6x,7x,8x,9x stop quiet restart started s4/10:1a "
       "s5/10 s6/10:9lk6r s7/10:4l,7a s8/10:2x,3x,4x,5x,6x,7x,8x,9x stop quiet restart started "
       "s9/10 s10/10 s11/10:3lk12ra s12/10 R s13/10 s14/10 s15/10 s16/10 "
       "=0,-8,0,0,-8,-8,0,0,-8,0,0,0,0,0 =over"},
      // 6 whole scans, polled, dropping a scan at a stop: one lost (USB: 7
      // bytes kept, its rest after the silence), the intact scan after it
      // carrying the loss; then the device's last two lost, answers behind
      // them and the polls' answers the only messages after them.  On a
      // serial line both cost one refusal; on USB each arrives cut.
      {"seed 40088", On::kSerial, true,
       "start6 a s1/1 a s2/1 s3/1:0lk7r s4/1 a R s5/1 a s6/1 s7/1:0la s8/1:0lk9a +30 a +500 a "
       "+500 a +1500 a +600 =0,0,-8,0,0,-8 R s9/1 s10/1 =0,0,-8,0,0,-8,0,0 =over"},
      {"seed 40088", On::kUsb, true,
       "start6 a s1/1 a s2/1 s3/1:0lk7r s4/1 a R s5/1 a s6/1:0la s7/1:0lk9a +30 a +500 a +500 a "
       "+1500 a +600 =0,0,-8,0,0,-8 R s8/1 s9/1 =0,0,-8,0,0,-8,0,0 =over"},
  });
}

}  // namespace
}  // namespace spectrometer::hx2040::testing
