// The settling's bookkeeping and the receive steps' rules driven by a model
// of the line that knows the truth, on a simulated clock (no thread, no
// port): the device answers in order, every answer whole, late by less or
// more than each time-out, lost, cut into messages (at the serial
// receiver's capacity too, or in pieces the device sends apart, some like
// an inputs answer), cut short, longer than expected or an error answer;
// the line goes silent for a while (what is sent meanwhile is lost); the
// host mixes inputs reads, measurements and settings commands.  The host
// below takes the messages by the device thread's own collection rules
// (answer_collection.hpp): a command leaves after the port's messages were
// dropped, its answer is collected until its bytes came or its time-out
// passed since the last bytes, an owed read answer ahead of another
// command's answer is dropped from it, and an unsettled line settles with
// inputs reads first (a settling that ends without that fails the call).
//
// Oracle.  SAFETY: no command leaves a settled line while an earlier
// answer other than a read's can still come, and no measurement or settings
// command that succeeds took bytes not its own.  LIVENESS: once the faults
// stop and the line is quiet, the device measures within two attempts, one
// more for each read owed when the failed command went out (reads sent
// since the last head of another command's answer came: a read answer that
// came may have been taken for a piece of an answer);
// and while the device only loses inputs answers now and then, each costs
// at most one failed call after its own, whatever the host calls.
//
// HX110_LINE_MODEL_SEQUENCES=N runs N sequences from the fixed first seed
// on (HX110_LINE_MODEL_FIRST_SEED=S: from S); HX110_LINE_MODEL_SECONDS=T
// runs fresh sequences for T seconds.  A failing sequence prints its seed
// and events.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "spectrometer/hx110/answer_collection.hpp"
#include "spectrometer/hx110/line_settling.hpp"
#include "spectrometer/hx110/protocol.hpp"
#include "spectrometer/link/form.hpp"
#include "spectrometer/link/message.hpp"

namespace spectrometer::hx110 {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kAnswerTimeoutMs = 1000;  // reads, settings commands, settlings
constexpr std::uint32_t kPassMarginMs = 1000;     // a pass's answer beyond its scan time
constexpr std::uint64_t kFirstSeed = 1;
constexpr std::uint32_t kFixedSequences = 2000;
// A data answer's sizes: one of 2 (mod 1,024) bytes, a full USB read, short ones.
constexpr std::uint32_t kDataSizes[] = {2050, 4102, 1030, 22, 10};
constexpr std::uint8_t kInputs = 0x5A;

std::uint64_t EnvNumber(const char* name, std::uint64_t fallback) {
  const char* v = ::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  return std::strtoull(v, nullptr, 10);
}

// What a command is.
enum class Kind : std::uint8_t {
  kRead,     // an inputs read (an operation's or a settling's)
  kData,     // a pass command
  kSetting,  // a settings command answered by its code alone
};

// What a command's answer suffers on its way.
enum class Fault : std::uint8_t {
  kNone,
  kLate,     // the whole answer late (less or more than the time-outs)
  kLost,     // never comes
  kError,    // an error answer instead
  kPieces,   // sent in pieces, some apart by more than a time-out
  kShort,    // only a first part comes
  kSurplus,  // 2 or 6 bytes longer than expected
};
const char* Name(Fault f) {
  static const char* const names[] = {"none",   "late",  "lost",   "error",
                                      "pieces", "short", "surplus"};
  return names[static_cast<int>(f)];
}

// One message on its way, and whose answer its bytes are.
struct Arrival {
  std::uint64_t at = 0;
  std::uint64_t order = 0;
  Bytes bytes;
  int owner = -1;
  std::uint32_t offset = 0;  // of its first byte in the owner's answer
};

struct SentCommand {
  Kind kind = Kind::kRead;
  std::uint32_t expected = 0;
};

// The device and the line: in-order answers, faults, silences.
class Line {
 public:
  Line(std::mt19937_64& rng, bool serial, std::vector<std::string>& events)
      : rng_(rng), serial_(serial), events_(events) {}

  void Silence(std::uint64_t from, std::uint32_t ms) {
    silences_.push_back({from, from + ms});
    events_.push_back("  line silent " + std::to_string(ms) + " ms");
  }
  bool Silent(std::uint64_t t) const {
    for (const auto& [from, to] : silences_)
      if (t >= from && t < to) return true;
    return false;
  }

  // The device takes command `id` at `now` (unless the line is silent) and
  // answers in order.
  void Send(int id, const SentCommand& c, Fault fault, std::uint64_t now, std::uint32_t workMs,
            std::uint32_t lateMs) {
    commands_[id] = c;
    if (Silent(now)) {
      events_.push_back("  command " + std::to_string(id) + " lost in the silence");
      return;
    }
    Bytes answer = Answer(id, c);
    if (fault == Fault::kError) answer = {kErrorAnswer, static_cast<std::uint8_t>(1 + Draw(3))};
    // A read answer comes whole or in its two halves (a first half whose
    // second never comes is what the line cannot tell).
    if (fault == Fault::kShort && c.kind == Kind::kRead) fault = Fault::kLost;
    if (fault == Fault::kShort && answer.size() > 1) answer.resize(1 + Draw(answer.size() - 1));
    if (fault == Fault::kSurplus) answer.resize(answer.size() + (Draw(2) == 0 ? 2 : 6), 0x86);
    std::uint64_t at = std::max(now + workMs, freeAt_) + 1;
    if (fault == Fault::kLate) at += lateMs;
    if (fault == Fault::kLost) {
      freeAt_ = at;
      return;
    }
    // The pieces the device sends: whole, or cut at drawn places.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pieces;  // offset, gap before
    if (fault == Fault::kPieces && answer.size() > 1) {
      std::vector<std::uint32_t> cuts;
      const std::uint32_t n = 1 + static_cast<std::uint32_t>(Draw(4));
      for (std::uint32_t k = 0; k < n; ++k) {
        std::uint32_t cut = 1 + static_cast<std::uint32_t>(Draw(answer.size() - 1));
        cuts.push_back(cut);
        // A 2-byte piece, often beginning like an inputs answer.
        if (Draw(2) == 0 && cut + 2 < answer.size()) {
          cuts.push_back(cut + 2);
          if (Draw(2) == 0) answer[cut] = Draw(2) == 0 ? 0x86 : kErrorAnswer;
        }
      }
      std::sort(cuts.begin(), cuts.end());
      cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
      pieces.push_back({0, 0});
      bool longGap = false;
      for (std::uint32_t cut : cuts) pieces.push_back({cut, Gap(longGap)});
      // Two pieces like read answers around a pause beyond a time-out are
      // what the line cannot tell: the one behind such a pause is not.
      const auto size = [&](std::size_t p) {
        return (p + 1 < pieces.size() ? pieces[p + 1].first : answer.size()) - pieces[p].first;
      };
      for (std::size_t p = 1; p < pieces.size(); ++p) {
        const std::uint8_t before = answer[pieces[p - 1].first];
        if (pieces[p].second >= kAnswerTimeoutMs && size(p - 1) == 2 && size(p) == 2 &&
            (before == 0x86 || before == kErrorAnswer))
          answer[pieces[p].first] = 0x11;
      }
    } else {
      pieces.push_back({0, 0});
    }
    for (std::size_t p = 0; p < pieces.size(); ++p) {
      at += pieces[p].second;
      const std::uint32_t from = pieces[p].first;
      const std::uint32_t to =
          p + 1 < pieces.size() ? pieces[p + 1].first : static_cast<std::uint32_t>(answer.size());
      // The dead line loses the rest of the answer from the first piece it
      // loses on: a later piece of an answer whose head was lost cannot be
      // told from read answers.
      if (Silent(at)) break;
      // Serial: one frame per piece, cut into messages at the receiver's
      // capacity.  USB: one read per piece.
      const std::uint32_t capacity =
          serial_ ? link::Hx110Form::kSerialMessageCapacity : link::Hx110Form::kUsbMessageCapacity;
      for (std::uint32_t m = from; m < to; m += capacity) {
        const std::uint32_t end = std::min(to, m + capacity);
        arrivals_.push_back(
            Arrival{at, order_++, Bytes(answer.begin() + m, answer.begin() + end), id, m});
      }
    }
    freeAt_ = at;
    std::stable_sort(arrivals_.begin(), arrivals_.end(), [](const Arrival& a, const Arrival& b) {
      return a.at != b.at ? a.at < b.at : a.order < b.order;
    });
  }

  std::optional<std::uint64_t> Next() const {
    if (arrivals_.empty()) return std::nullopt;
    return arrivals_.front().at;
  }
  std::vector<Arrival> Take(std::uint64_t upTo) {
    std::vector<Arrival> out;
    while (!arrivals_.empty() && arrivals_.front().at <= upTo) {
      out.push_back(std::move(arrivals_.front()));
      arrivals_.erase(arrivals_.begin());
    }
    return out;
  }
  // An answer other than a read's, of a command before `id`, still to come.
  std::optional<int> EarlierAnswerComing(int id) const {
    for (const Arrival& a : arrivals_)
      if (a.owner < id && commands_.at(a.owner).kind != Kind::kRead) return a.owner;
    return std::nullopt;
  }
  // Once everything sent came and the line is alive.
  std::uint64_t QuietAt() const {
    std::uint64_t at = arrivals_.empty() ? freeAt_ : std::max(freeAt_, arrivals_.back().at);
    for (const auto& silence : silences_) at = std::max(at, silence.second);
    return at;
  }
  Kind KindOf(int id) const { return commands_.at(id).kind; }

 private:
  std::uint64_t Draw(std::uint64_t n) { return n == 0 ? 0 : rng_() % n; }
  // The pause before a piece: mostly short of a time-out, at most one per
  // answer beyond it (up to 5 s, through whole settlings at times; two
  // pieces like read answers around such a pause are what the line cannot
  // tell, see above).
  std::uint32_t Gap(bool& longGap) {
    const std::uint64_t r = Draw(10);
    if (r < 6) return static_cast<std::uint32_t>(Draw(30));
    if (r < 8 || longGap) return static_cast<std::uint32_t>(200 + Draw(700));
    longGap = true;
    return static_cast<std::uint32_t>(1000 + Draw(4000));
  }
  Bytes Answer(int id, const SentCommand& c) {
    switch (c.kind) {
      case Kind::kRead:
        return {0x86, kInputs};
      case Kind::kSetting:
        return {static_cast<std::uint8_t>(command::kSetOutput | kAnswerBit)};
      case Kind::kData:
        break;
    }
    Bytes b = {
        kDataAnswer, 0, 1, 0, static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8)};
    // Values whose bytes may begin a piece like an inputs or error answer.
    static constexpr std::uint8_t kValueBytes[] = {0x86, 0x00, 0x83, 0x05};
    while (b.size() < c.expected)
      b.push_back(Draw(3) == 0 ? kValueBytes[Draw(4)] : static_cast<std::uint8_t>(rng_()));
    return b;
  }

  std::mt19937_64& rng_;
  bool serial_;
  std::vector<std::string>& events_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> silences_;
  std::vector<Arrival> arrivals_;
  std::map<int, SentCommand> commands_;
  std::uint64_t freeAt_ = 0;
  std::uint64_t order_ = 0;
};

// The host: the device's command exchange and receive steps on the
// simulated clock, LineSettling deciding.
class Host {
 public:
  Host(Line& line, std::vector<std::string>& events) : line_(line), events_(events) {}

  std::uint64_t now = 0;
  std::vector<std::string> violations;
  // The fault the next command's answer suffers, and its lateness.
  Fault nextFault = Fault::kNone;
  std::uint32_t nextLateMs = 0;
  // The bound of reads owed, from the truth (for the liveness allowance).
  std::uint32_t owedBound = 0;
  // The last command other than a read that did not end whole, and the
  // bound when it went out.
  std::optional<int> failed;
  std::uint32_t owedAtFailed = 0;

  bool Unsettled() const { return settling_.Unsettled(); }

  bool GetDigIn() {
    if (!Settle()) return Log("GetDigIn: not settled", false);
    Send(Kind::kRead, kInputsAnswerBytes, 0, LineSettling::Sender::kCommand);
    Collect([&] { return received_ >= kInputsAnswerBytes; }, kAnswerTimeoutMs);
    std::uint8_t inputs = 0;
    const Collected read = Read(0x86, kInputsAnswerBytes, {&inputs, 1});
    settling_.AnswerEnded(received_ >= kInputsAnswerBytes && read.result != result::kWrongAnswer &&
                          !read.beyond);
    const bool good = received_ != 0 && read.result == result::kOk;
    Clear();
    return Log("GetDigIn", good);
  }

  bool Setting() {
    if (!Settle()) return Log("SetDigOut: not settled", false);
    const int id = Send(Kind::kSetting, kCodeOnlyAnswerBytes, 0, LineSettling::Sender::kCommand);
    Collect([&] { return received_ >= kCodeOnlyAnswerBytes; }, kAnswerTimeoutMs);
    const Collected read = Read(command::kSetOutput | kAnswerBit, kCodeOnlyAnswerBytes, {});
    const bool whole =
        received_ >= kCodeOnlyAnswerBytes && read.result != result::kWrongAnswer && !read.beyond;
    settling_.AnswerEnded(whole);
    const bool good = received_ != 0 && read.result == result::kOk;
    if (!whole) NoteFailed(id);
    if (good && owners_.front().owner != id)
      violations.push_back("settings command " + std::to_string(id) + " took the answer of " +
                           std::to_string(owners_.front().owner));
    Clear();
    return Log("SetDigOut", good);
  }

  bool Measure(std::uint32_t integrationMs, std::uint32_t expected) {
    if (!Settle()) return Log("Measure: not settled (-1011)", false);
    const int id = Send(Kind::kData, expected, integrationMs, LineSettling::Sender::kCommand);
    Collect([&] { return received_ >= expected; }, integrationMs + kPassMarginMs);
    if (received_ < expected) {
      settling_.AnswerEnded(false);
      NoteFailed(id);
      Clear();
      return Log("Measure: short (-1011)", false);
    }
    std::vector<const link::Message*> messages;
    for (const auto& m : collected_) messages.push_back(m.get());
    std::vector<std::uint8_t> block(expected);
    const DataAnswerRead read = ReadDataAnswer(messages, 0, expected, block);
    const bool beyond = MessagesBeyondAnswer(messages, expected);
    const bool right = read.good && read.channelMatches;
    settling_.AnswerEnded(right && !beyond);
    if (!(right && !beyond)) NoteFailed(id);
    if (right) CheckOwnBytes(id, expected);
    Clear();
    return Log(right ? "Measure: 0" : "Measure: wrong (-1011)", right);
  }

  // What the device thread does between commands: takes and drops every
  // message that came.
  void Idle(std::uint32_t ms) {
    now += ms;
    DropArrived();
  }

 private:
  struct Owner {
    int owner;
    std::uint32_t offset;
  };
  // A collected answer as the command skeleton reads it.
  struct Collected {
    int result = result::kWrongAnswer;
    bool beyond = false;
  };

  bool Log(const std::string& what, bool good) {
    std::ostringstream line;
    line << "t " << now << ": " << what << (good ? " good" : " failed")
         << (settling_.Unsettled() ? ", unsettled" : "") << ", owed " << settling_.OwedReads();
    events_.push_back(line.str());
    return good;
  }

  void NoteFailed(int id) {
    failed = id;
    owedAtFailed = boundAtSend_[id];
  }

  // SendCommand: the port's messages dropped, counted, then the command out.
  int Send(Kind kind, std::uint32_t expected, std::uint32_t workMs, LineSettling::Sender sender) {
    DropArrived();
    Clear();
    const int id = nextId_++;
    if (sender == LineSettling::Sender::kCommand) {
      if (const std::optional<int> earlier = line_.EarlierAnswerComing(id))
        violations.push_back("command " + std::to_string(id) + " left a settled line while " +
                             std::to_string(*earlier) + "'s answer still comes");
    }
    code_ = kind == Kind::kRead   ? command::kReadInputs
            : kind == Kind::kData ? command::kStartMeasure
                                  : command::kSetOutput;
    settling_.CommandSent(code_, sender, expected);
    boundAtSend_[id] = owedBound;
    if (kind == Kind::kRead) {
      ++owedBound;
      readsSinceHead_.push_back(id);
    }
    std::ostringstream line;
    line << "t " << now << ": sends " << id << " ("
         << (kind == Kind::kRead
                 ? (sender == LineSettling::Sender::kSettling ? "settling read" : "read")
             : kind == Kind::kData ? "pass"
                                   : "setting")
         << ", " << expected << " bytes)";
    if (nextFault != Fault::kNone)
      line << " fault " << Name(nextFault) << " " << nextLateMs << " ms";
    events_.push_back(line.str());
    line_.Send(id, SentCommand{kind, expected}, nextFault, now, workMs, nextLateMs);
    nextFault = Fault::kNone;
    return id;
  }

  bool Settle() {
    if (!settling_.Unsettled()) return true;
    Send(Kind::kRead, kInputsAnswerBytes, 0, LineSettling::Sender::kSettling);
    Collect([&] { return !settling_.Unsettled(); }, kAnswerTimeoutMs);
    Clear();
    if (settling_.Unsettled()) settling_.SettlingRanOut();
    return !settling_.Unsettled();
  }

  // The device thread's collection: it waits until the next message comes
  // or the time-out from the last bytes runs out, takes what came, and the
  // collection's rules say whether to wait again.
  void Collect(const std::function<bool()>& complete, std::uint32_t timeoutMs) {
    AnswerCollection collection(now);
    for (;;) {
      const std::uint64_t until = now + collection.WaitLeft(now, timeoutMs);
      const std::optional<std::uint64_t> next = line_.Next();
      const bool woke = next && *next <= until;
      now = woke ? std::max(now, *next) : until;
      std::uint32_t took = 0;
      for (Arrival& a : line_.Take(now)) took += Take(std::move(a));
      if (collection.Look(now, timeoutMs, took, complete(), woke) !=
          AnswerCollection::Step::kWaiting)
        return;
    }
  }

  // One message taken while an answer is collected: the collection's rule
  // says whether it joins the answer.
  std::uint32_t Take(Arrival a) {
    Truth(a);
    if (!JoinsAnswer(settling_.MessageCame(a.bytes), code_)) return 0;
    auto message =
        std::make_unique<link::RecMessageBuf>(static_cast<std::uint32_t>(a.bytes.size()));
    message->Append(a.bytes);
    collected_.push_back(std::move(message));
    owners_.push_back(Owner{a.owner, a.offset});
    received_ += static_cast<std::uint32_t>(a.bytes.size());
    return static_cast<std::uint32_t>(a.bytes.size());
  }

  void DropArrived() {
    for (Arrival& a : line_.Take(now)) {
      Truth(a);
      settling_.MessageCame(a.bytes);
    }
  }

  // The truth's bound of owed reads: the reads sent since the last head of
  // another command's answer came (a read answer that came may have been
  // taken for a piece of an answer, so none takes one off).
  void Truth(const Arrival& a) {
    std::ostringstream line;
    line << "t " << a.at << ":   " << a.bytes.size() << " bytes of " << a.owner << " at "
         << a.offset << " [";
    for (std::size_t k = 0; k < std::min<std::size_t>(a.bytes.size(), 3); ++k)
      line << (k ? " " : "") << std::hex << int(a.bytes[k]) << std::dec;
    line << "]";
    events_.push_back(line.str());
    if (line_.KindOf(a.owner) == Kind::kRead) return;
    if (a.offset == 0 && a.bytes.size() >= 2 && a.bytes[0] != kErrorAnswer) {
      std::uint32_t after = 0;
      for (int r : readsSinceHead_)
        if (r > a.owner) ++after;
      owedBound = std::min(owedBound, after);
    }
  }

  Collected Read(std::uint8_t code, std::uint32_t expected, std::span<std::uint8_t> payload) {
    std::vector<const link::Message*> messages;
    for (const auto& m : collected_) messages.push_back(m.get());
    Collected read;
    read.result = ReadAnswer(messages, code, expected, payload).result;
    read.beyond = MessagesBeyondAnswer(messages, expected);
    return read;
  }

  // A measurement posted good: the bytes it read are its own answer's, from
  // its first byte on.
  void CheckOwnBytes(int id, std::uint32_t expected) {
    std::uint32_t at = 0;
    for (std::size_t k = 0; k < collected_.size() && at < expected; ++k) {
      if (owners_[k].owner != id || owners_[k].offset != at) {
        violations.push_back("measurement " + std::to_string(id) + " took bytes of " +
                             std::to_string(owners_[k].owner) + " at " + std::to_string(at));
        return;
      }
      at += collected_[k]->Length();
    }
  }

  void Clear() {
    collected_.clear();
    owners_.clear();
    received_ = 0;
  }

  Line& line_;
  std::vector<std::string>& events_;
  LineSettling settling_;
  int nextId_ = 0;
  std::uint8_t code_ = command::kReadInputs;  // of the command sent last
  std::vector<std::unique_ptr<link::RecMessageBuf>> collected_;
  std::vector<Owner> owners_;
  std::uint32_t received_ = 0;
  std::map<int, std::uint32_t> boundAtSend_;
  std::vector<int> readsSinceHead_;
};

struct Outcome {
  std::uint64_t operations = 0;
  std::string failure;  // empty: the sequence held
};

Outcome RunSequence(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  const auto draw = [&](std::uint64_t n) { return rng() % n; };
  std::vector<std::string> events;
  const bool serial = draw(2) == 0;
  events.push_back(serial ? "serial line" : "usb");
  Line line(rng, serial, events);
  Host host(line, events);
  Outcome out;
  const auto fail = [&](const std::string& what) {
    std::ostringstream text;
    text << "seed " << seed << ": " << what << "\n";
    for (const std::string& e : events) text << "  " << e << "\n";
    out.failure = text.str();
    return out;
  };
  const auto lateness = [&]() -> std::uint32_t {
    const std::uint64_t r = draw(3);
    if (r == 0) return static_cast<std::uint32_t>(draw(300));
    if (r == 1) return static_cast<std::uint32_t>(800 + draw(400));  // about a time-out
    return static_cast<std::uint32_t>(1500 + draw(1500));
  };
  const auto drawFault = [&]() {
    if (draw(100) >= 35) return Fault::kNone;
    return static_cast<Fault>(1 + draw(6));
  };
  const std::uint32_t integrations[] = {20, 200};

  // Faults while the host mixes its calls.
  const int operations = 5 + static_cast<int>(draw(20));
  for (int k = 0; k < operations; ++k) {
    host.Idle(static_cast<std::uint32_t>(draw(300)));
    if (draw(20) == 0) line.Silence(host.now, static_cast<std::uint32_t>(draw(4000)));
    host.nextFault = drawFault();
    host.nextLateMs = lateness();
    const std::uint64_t what = draw(100);
    // The fault drawn goes to the first command the call sends (a
    // settling's read, when the line is unsettled).
    if (what < 40) {
      host.GetDigIn();
    } else if (what < 85) {
      host.Measure(integrations[draw(2)], kDataSizes[draw(std::size(kDataSizes))]);
    } else {
      host.Setting();
    }
    ++out.operations;
    if (!host.violations.empty()) return fail(host.violations.front());
  }

  // The faults stop; once the line is quiet the device measures within the
  // allowance, and every measurement after.
  host.now = std::max(host.now, line.QuietAt()) + 10;
  host.Idle(0);
  const std::uint32_t expected = kDataSizes[draw(std::size(kDataSizes))];
  const int allowance = host.Unsettled() ? 2 + static_cast<int>(host.owedAtFailed) : 1;
  events.push_back("faults stop; allowance " + std::to_string(allowance));
  int attempts = 0;
  while (!host.Measure(20, expected)) {
    ++out.operations;
    if (!host.violations.empty()) return fail(host.violations.front());
    if (++attempts >= allowance) return fail("no measurement within the allowance");
  }
  for (int k = 0; k < 3; ++k)
    if (!host.Measure(20, expected)) return fail("a measurement failed after the faults stopped");

  // Only inputs answers lost now and then: each costs its own call and at
  // most one more, with measurements between or without.
  const bool measuring = draw(2) == 0;
  int extra = 0;
  for (int k = 0; k < 20; ++k) {
    const bool lose = draw(4) == 0;
    if (lose) {
      host.nextFault = Fault::kLost;
      extra = 0;
    }
    const bool good = host.GetDigIn();
    ++out.operations;
    if (!lose && !good && ++extra > 1) return fail("a lost inputs answer cost more than one call");
    if (measuring && !host.Measure(20, expected))
      return fail("a measurement failed while only inputs answers were lost");
    host.Idle(static_cast<std::uint32_t>(draw(50)));
    if (!host.violations.empty()) return fail(host.violations.front());
  }
  return out;
}

TEST(LineModel, SettlingHoldsOnEveryLine) {
  const std::uint64_t seconds = EnvNumber("HX110_LINE_MODEL_SECONDS", 0);
  const std::uint64_t first = EnvNumber("HX110_LINE_MODEL_FIRST_SEED", kFirstSeed);
  const std::uint64_t count = EnvNumber("HX110_LINE_MODEL_SEQUENCES", kFixedSequences);
  const auto started = std::chrono::steady_clock::now();
  std::uint64_t sequences = 0;
  std::uint64_t operations = 0;
  std::uint64_t failures = 0;
  std::random_device fresh;
  for (std::uint64_t k = 0;; ++k) {
    std::uint64_t seed = first + k;
    if (seconds > 0) {
      if (std::chrono::steady_clock::now() - started >= std::chrono::seconds(seconds)) break;
      seed = (static_cast<std::uint64_t>(fresh()) << 32) | fresh();
    } else if (k >= count) {
      break;
    }
    const Outcome o = RunSequence(seed);
    ++sequences;
    operations += o.operations;
    if (!o.failure.empty()) {
      ++failures;
      ADD_FAILURE() << o.failure;
      if (failures >= 5) break;
    }
  }
  std::printf("line model: %llu sequences, %llu calls, %llu failing\n",
              static_cast<unsigned long long>(sequences),
              static_cast<unsigned long long>(operations),
              static_cast<unsigned long long>(failures));
}

}  // namespace
}  // namespace spectrometer::hx110
