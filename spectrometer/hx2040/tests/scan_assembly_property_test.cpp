// Random sequences of scans and line faults, drawn by a generator that
// knows the truth (which bytes belong to which scan), through the real
// parsers of the wire and the scan assembly, with no thread, port or clock.
//
// The device: scans of random samples (some with sample bytes equal to the
// scan id, to DLE or to a frame type), cut into 1 to 16 pieces (equal, or
// as the device model cuts them), free-running or awaiting the host between
// scans, finishing or abandoning its scan at a stop, answers between pieces.
// The line, on the first scans only: a frame cut at any byte (its rest after
// the silence on USB, or not), a type byte changed, a piece sent twice,
// stray bytes, two or three such faults close together, the first scan of
// the run among them.  The host: the run and its restarts as the
// measurement side runs them.
//
// What must hold: every scan posted is one the device sent, whole, posted
// once; the run refuses at most one scan per damaged frame; it ends by the
// rule of failures in a row only where three scans were damaged, and a run
// after it delivers every scan; the run delivers its count; nothing is
// posted after the run.
//
// HX2040_ASSEMBLY_SEQUENCES and HX2040_ASSEMBLY_FIRST_SEED run other seeds;
// HX2040_ASSEMBLY_SECONDS runs fresh seeds for that long.  A failing
// sequence prints its seed and its events.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "assembly_rig.hpp"

namespace spectrometer::hx2040::testing {
namespace {

using Bytes = AssemblyRig::Bytes;

constexpr std::uint32_t kCiSequences = 3000;
constexpr double kMsPerLineByte = 10.0 * 1000.0 / 115200.0;

std::uint32_t EnvNumber(const char* name, std::uint32_t otherwise) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return otherwise;
  return static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10));
}

class Sequence {
 public:
  explicit Sequence(std::uint32_t seed) : seed_(seed), rng_(seed) {
    wire_ = Chance(50) ? Wire::kSerial : Wire::kUsb;
    pixels_ = static_cast<std::uint32_t>(Pick(16, 300));
    pieces_ = static_cast<std::size_t>(Pick(1, 16));
    equal_ = Chance(50);
    awaitHost_ = Chance(30);
    abandon_ = Chance(50);
    answers_ = Chance(30);
    samples_ = Pick(0, 3);
    scans_ = Pick(4, 10);
    faulty_ = Pick(1, 4);  // the first scans that may be damaged
    periodMs_ = static_cast<std::uint64_t>(Pick(5, 40));
    rig_ = std::make_unique<AssemblyRig>(wire_, pixels_);
    Note("seed " + std::to_string(seed) + ": " + (wire_ == Wire::kSerial ? "serial" : "USB") +
         ", " + std::to_string(pixels_) + " pixels, " + std::to_string(pieces_) +
         (equal_ ? " equal" : " device") + " pieces, " +
         (awaitHost_ ? "awaiting the host" : "free-running") +
         (abandon_ ? ", abandons at a stop" : ", finishes at a stop") +
         (answers_ ? ", answers between pieces" : "") + ", samples " + std::to_string(samples_) +
         ", " + std::to_string(scans_) + " scans, faults on the first " + std::to_string(faulty_));
  }

  // Runs the sequence; the text of what went wrong (empty: all held).
  std::string Run() {
    rig_->Start(scans_);
    rig_->Answer();
    Note("start " + std::to_string(scans_));
    std::int32_t toSend = scans_;
    int guard = 0;
    while (toSend > 0 && rig_->RunActive() && ++guard < 200) {
      SendScan(true);
      --toSend;
      if (awaitHost_) AwaitHost();
      rig_->Advance(periodMs_);
      if (rig_->RestartPending()) toSend = Restart();
    }
    // The device has sent what it was asked for: what is pending settles.
    for (int i = 0; i < 5 && rig_->RunActive(); ++i) {
      rig_->Advance(2600);
      if (rig_->RestartPending()) {
        const std::int32_t more = Restart();
        for (std::int32_t k = 0; k < more && rig_->RunActive(); ++k) {
          SendScan(false);
          if (awaitHost_) AwaitHost();
          rig_->Advance(periodMs_);
        }
      }
    }
    return Check();
  }

  const std::string& Events() const noexcept { return events_; }

 private:
  int Pick(int low, int high) { return std::uniform_int_distribution(low, high)(rng_); }
  bool Chance(int percent) { return Pick(1, 100) <= percent; }
  void Note(const std::string& text) {
    if (rig_) {
      const auto& outcomes = rig_->Outcomes();
      for (; noted_ < outcomes.size(); ++noted_) {
        const AssemblyRig::Outcome& o = outcomes[noted_];
        events_ += o.code == 0 ? "  posted scan " + std::to_string(o.label) + "\n"
                               : "  posted " + std::to_string(o.code) + "\n";
      }
    }
    events_ += text;
    if (rig_) {
      const link::LossCount port = rig_->PortLosses();
      events_ += " [phase " + std::to_string(static_cast<int>(rig_->Phase())) + ", losses " +
                 std::to_string(port.sized) + "/" + std::to_string(port.unsized) + "/" +
                 std::to_string(port.unsolicitedBytes) + "]";
    }
    events_ += "\n";
  }

  Bytes ScanOf(std::uint32_t label) {
    std::mt19937 values(seed_ * 7919u + label);
    Bytes bytes{AssemblyRig::kScanId,
                0,
                static_cast<std::uint8_t>(label >> 24),
                static_cast<std::uint8_t>(label >> 16),
                static_cast<std::uint8_t>(label >> 8),
                static_cast<std::uint8_t>(label)};
    static constexpr std::uint8_t kSpecial[] = {AssemblyRig::kScanId, 0x10, 0x20, 0x21, 0x03};
    for (std::uint32_t i = 0; i < pixels_; ++i) {
      std::uint8_t high = static_cast<std::uint8_t>(values());
      std::uint8_t low = static_cast<std::uint8_t>(values());
      if (samples_ == 0) high = AssemblyRig::kScanId;  // every piece cut there begins with the id
      if (samples_ == 2 && values() % 4 == 0) high = kSpecial[values() % 5];
      if (samples_ == 3) low = static_cast<std::uint8_t>(low & 0x0F);
      bytes.push_back(high);
      bytes.push_back(low);
    }
    truth_[label] = bytes;
    return bytes;
  }

  // One scan of the device, damaged on the line where the faults allow.
  void SendScan(bool mayBreak) {
    const std::uint32_t label = ++label_;
    const Bytes scan = ScanOf(label);
    const auto pieces = DevicePieces(scan, pieces_, equal_);
    const bool faulty = mayBreak && label <= static_cast<std::uint32_t>(faulty_) && Chance(60);
    std::string text = "scan " + std::to_string(label) + " in " + std::to_string(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (stopAt_ && i == *stopAt_) {
        stopAt_.reset();
        stopped_ = true;
        if (abandon_) {
          Note(text + ", abandoned at the stop after piece " + std::to_string(i));
          return;
        }
      }
      Bytes frame = rig_->Frame(link::kFrameUnsolicited, pieces[i]);
      // Not drawn: a scan in one piece lost on a device awaiting the host
      // (nothing of it or after it ever comes).
      const bool mayLose = !(awaitHost_ && pieces.size() == 1);
      if (faulty && (Chance(40) || i + 1 == pieces.size()) && damagedHere_ < maxPerScan_ &&
          mayLose) {
        ++damagedHere_;
        ++damaged_;
        Break(frame, text, i);
      } else {
        Line(frame);
      }
      if (std::getenv("HX2040_ASSEMBLY_TRACE") != nullptr)
        Note("  piece " + std::to_string(i) + " of " + std::to_string(pieces[i].size()));
      if (answers_ && Chance(20)) {
        rig_->Answer();
        text += " (an answer)";
      }
    }
    damagedHere_ = 0;
    brokenInScan_ = false;
    doubledInScan_ = false;
    Note(text);
  }

  void Line(const Bytes& bytes) {
    rig_->Line(bytes);
    rig_->Advance(static_cast<std::uint64_t>(static_cast<double>(bytes.size()) * kMsPerLineByte));
  }

  void Silence() {
    rig_->Silence();
    rig_->Advance(150);
  }

  void Break(Bytes frame, std::string& text, std::size_t piece) {
    const std::string at = ", piece " + std::to_string(piece);

    // Not drawn: a later piece doubled (where the sizes fit, nothing
    // tells), and a first piece doubled in a scan that lost another piece.
    int kind = Pick(0, 5);
    if (kind == 4 && (brokenInScan_ || piece != 0)) kind = 0;
    if (kind != 4 && doubledInScan_) kind = 5;
    brokenInScan_ = brokenInScan_ || kind < 4;
    doubledInScan_ = doubledInScan_ || kind == 4;
    switch (kind) {
      case 0:
      case 1:
      case 2: {
        // Something of it comes (a frame that vanishes whole leaves no trace,
        // and on USB one of which only its type byte came is a stray byte).
        const int least = wire_ == Wire::kUsb ? 2 : 1;
        const auto cut = static_cast<std::size_t>(Pick(least, static_cast<int>(frame.size()) - 1));
        // Its rest may begin with a byte equal to a frame type.
        const bool rest = wire_ == Wire::kUsb && Chance(40);
        text += at + " cut at byte " + std::to_string(cut) +
                (rest ? ", its rest after (" + std::to_string(frame[cut]) + " first)" : "");
        const Bytes tail(frame.begin() + static_cast<std::ptrdiff_t>(cut), frame.end());
        frame.resize(cut);
        Line(frame);
        if (wire_ == Wire::kUsb) Silence();
        if (rest) Line(tail);
        return;
      }
      case 3: {
        // A type byte the device never sends (one changed into the other
        // valid type cannot be told).
        std::uint8_t type = static_cast<std::uint8_t>(Pick(0, 255));
        while (type == link::kFrameCommand || type == link::kFrameUnsolicited || type == 0x10)
          type = static_cast<std::uint8_t>(Pick(0, 255));
        frame[wire_ == Wire::kSerial ? 2 : 0] = type;
        text += at + " type " + std::to_string(type);
        Line(frame);
        if (wire_ == Wire::kUsb) Silence();
        return;
      }
      case 4:
        text += at + " doubled";
        Line(frame);
        Line(frame);
        return;
      default: {
        text += at + " stray bytes before";
        if (wire_ == Wire::kSerial) {
          Line(Bytes{0x55, link::kFrameUnsolicited, link::kFrameCommand});
        } else {
          Line(Bytes{link::kFrameUnsolicited});
          Silence();
        }
        Line(frame);
        return;
      }
    }
  }

  // The device awaits the host's acknowledgement of its scan.
  void AwaitHost() {
    const std::size_t before = rig_->Outcomes().size();
    for (int i = 0; i < 30 && rig_->Outcomes().size() == before && !rig_->RestartPending(); ++i)
      rig_->Advance(100);
  }

  // The restart after a refusal, as the worker runs it, with the device's
  // side: the stop reaches it after a piece or two of the scan it sends,
  // which it finishes or abandons.  The scans to send after it.
  std::int32_t Restart() {
    Note("restart");
    if (!awaitHost_ && Chance(50)) {
      // The stop arrives while the device sends its next scan (a device
      // awaiting the host sends none before the stop).
      stopAt_ = static_cast<std::size_t>(Pick(1, 3));
      stopped_ = false;
      SendScan(false);
      stopAt_.reset();
    }
    rig_->StopAnswered();
    rig_->AwaitQuiet();
    if (!rig_->RunActive()) {
      Note("stopped: the run is over");
      return 0;
    }
    const std::int32_t remaining = rig_->Remaining();
    rig_->RestartStart();
    rig_->StartAnswered();
    Note("started again for " + std::to_string(remaining));
    return remaining;
  }

  std::string Check() {
    Note("end");
    std::string failure;
    std::map<std::uint32_t, int> posted;
    int refusals = 0;
    for (const AssemblyRig::Outcome& o : rig_->Outcomes()) {
      if (o.afterRun) failure += "a message after the run\n";
      if (o.code != 0) {
        ++refusals;
        continue;
      }
      const auto truth = truth_.find(o.label);
      if (truth == truth_.end()) {
        failure += "posted a scan the device never sent (label " + std::to_string(o.label) + ")\n";
        continue;
      }
      const Bytes& bytes = truth->second;
      std::vector<std::uint32_t> samples;
      for (std::size_t i = 6; i + 1 < bytes.size(); i += 2)
        samples.push_back(static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]));
      if (samples != o.samples)
        failure += "scan " + std::to_string(o.label) + " posted with bytes not its own\n";
      if (++posted[o.label] > 1) failure += "scan " + std::to_string(o.label) + " posted twice\n";
    }
    const int delivered = static_cast<int>(posted.size());
    const bool givenUp = rig_->RunActive() == false && delivered < scans_;
    if (refusals > damaged_)
      failure += std::to_string(refusals) + " refusals for " + std::to_string(damaged_) +
                 " damaged frames\n";
    if (givenUp && damaged_ < AssemblyRig::kMaxFailuresInRow)
      failure += "the run ended after " + std::to_string(delivered) + " of " +
                 std::to_string(scans_) + " scans with " + std::to_string(damaged_) +
                 " damaged frames\n";
    if (!givenUp && delivered != scans_)
      failure +=
          "the run delivered " + std::to_string(delivered) + " of " + std::to_string(scans_) + "\n";
    if (rig_->RunActive()) failure += "the run did not end\n";
    return failure;
  }

  std::uint32_t seed_;
  std::mt19937 rng_;
  Wire wire_;
  std::uint32_t pixels_;
  std::size_t pieces_;
  bool equal_;
  bool awaitHost_;
  bool abandon_;
  bool answers_;
  int samples_;
  std::int32_t scans_;
  int faulty_;
  std::uint64_t periodMs_;
  std::unique_ptr<AssemblyRig> rig_;
  std::uint32_t label_ = 0;
  int damaged_ = 0;
  int damagedHere_ = 0;
  int maxPerScan_ = static_cast<int>(EnvNumber("HX2040_ASSEMBLY_PER_SCAN", 1));
  bool brokenInScan_ = false;   // a piece of the scan being sent was cut or lost
  bool doubledInScan_ = false;  // one was sent twice
  std::optional<std::size_t> stopAt_;
  bool stopped_ = false;
  std::map<std::uint32_t, Bytes> truth_;
  std::string events_;
  std::size_t noted_ = 0;
};

TEST(ScanAssemblyProperty, EveryPostedScanIsOneTheDeviceSentAndOneFaultCostsOneRefusal) {
  const std::uint32_t first = EnvNumber("HX2040_ASSEMBLY_FIRST_SEED", 1);
  const std::uint32_t count = EnvNumber("HX2040_ASSEMBLY_SEQUENCES", kCiSequences);
  const std::uint32_t seconds = EnvNumber("HX2040_ASSEMBLY_SECONDS", 0);
  // Failing sequences printed in full (the others are counted).
  const std::uint32_t shown = EnvNumber("HX2040_ASSEMBLY_SHOWN", 5);
  const auto begun = std::chrono::steady_clock::now();
  std::uint32_t ran = 0;
  std::uint32_t failed = 0;
  std::map<std::string, std::uint32_t> kinds;
  for (std::uint32_t seed = first;; ++seed) {
    if (seconds == 0 ? seed >= first + count
                     : std::chrono::steady_clock::now() - begun >= std::chrono::seconds(seconds))
      break;
    Sequence sequence(seed);
    const std::string failure = sequence.Run();
    ++ran;
    if (!failure.empty()) {
      ++failed;
      if (failed <= shown) ADD_FAILURE() << failure << sequence.Events();
      // What failed, counted by kind (a line's words up to its first number).
      std::size_t from = 0;
      while (from < failure.size()) {
        const std::size_t end = failure.find('\n', from);
        std::string kind;
        for (const char c : failure.substr(from, end - from)) kind += std::isdigit(c) ? 'N' : c;
        ++kinds[kind];
        from = end + 1;
      }
    }
  }
  std::printf("sequences %u, failed %u\n", ran, failed);
  for (const auto& [kind, n] : kinds) std::printf("  %u: %s\n", n, kind.c_str());
  EXPECT_EQ(failed, 0u) << "sequences that failed (the first " << shown << " printed)";
}

}  // namespace
}  // namespace spectrometer::hx2040::testing
