// The USB frame and its parser: frames built byte for byte, frames cut into
// reads at every position, stray bytes, pad bytes, silences.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "spectrometer/link/usb_frame.hpp"

namespace {

using namespace spectrometer::link;

struct Parsed {
  std::uint8_t type;
  std::vector<std::uint8_t> bytes;
  LinkMark mark = LinkMark::kClean;  // every message of a clean link is unmarked
  LossCount losses{};
  friend bool operator==(const Parsed&, const Parsed&) = default;
};

class Collector {
 public:
  UsbParser<Hx2040Form> parser{[this](std::unique_ptr<RecMessageBuf> m, std::uint8_t type) {
    const auto bytes = m->Bytes();
    parsed.push_back({type, {bytes.begin(), bytes.end()}, m->Mark(), m->Losses()});
  }};
  std::vector<Parsed> parsed;
};

const std::vector<std::uint8_t> kTwoFrames = {0x20, 0x00, 0x03, 0x00, 0x41, 0x42, 0x43,
                                              0xFF, 0x21, 0x00, 0x01, 0x00, 0x58};
const std::vector<Parsed> kAbcAndX = {{0x20, {'A', 'B', 'C'}}, {0x21, {'X'}}};
const std::vector<std::uint8_t> kPad = {0xEE};  // the pad byte after "X"

// The two frames and the pad byte, then the silence behind them: frames
// that follow the silence after a cut whose rest may still come are held
// until their sizes tell them from that rest, at the latest until then.
void TwoFramesAndSilence(UsbParser<Hx2040Form>& parser) {
  parser.Feed(kTwoFrames);
  parser.Feed(kPad);
  if (parser.InsideFrame()) parser.Silence();
}

TEST(UsbFrame, BuildsTypeSequenceLengthAndPayloadWithoutPad) {
  const std::uint8_t payload[] = {1, 2, 3};
  EXPECT_EQ(BuildUsbFrame(0x21, 7, payload), (std::vector<std::uint8_t>{0x21, 7, 3, 0, 1, 2, 3}));
  const std::vector<std::uint8_t> large(0x1234, 9);
  const auto frame = BuildUsbFrame(0x20, 255, large);
  EXPECT_EQ(frame.size(), large.size() + 4);
  EXPECT_EQ(frame[2], 0x34);
  EXPECT_EQ(frame[3], 0x12);
}

TEST(UsbParser, TwoFramesInOneReadGiveAResponseAndAnUnsolicitedMessage) {
  Collector c;
  c.parser.Feed(kTwoFrames);
  EXPECT_EQ(c.parsed, kAbcAndX);
  // "X" has an odd length: the parser still waits for its pad byte.
  EXPECT_EQ(c.parser.CurrentState(), UsbParseState::kDummy);
  c.parser.Feed(std::span(kTwoFrames).subspan(7));  // FF, then the "X" frame again
  EXPECT_EQ(c.parsed.size(), 3u);
  EXPECT_EQ(c.parsed.back(), kAbcAndX[1]);
}

TEST(UsbParser, TheSameFramesSplitAtEveryPositionGiveTheSameMessages) {
  for (std::size_t cut = 1; cut < kTwoFrames.size(); ++cut) {
    Collector c;
    c.parser.Feed(std::span(kTwoFrames).first(cut));
    c.parser.Feed(std::span(kTwoFrames).subspan(cut));
    EXPECT_EQ(c.parsed, kAbcAndX) << "cut at " << cut;
  }
}

// Bytes of no frame are skipped; each run of them is what is left of a frame
// whose type byte was lost or changed, a loss of unknown size marked on the
// next message.
TEST(UsbParser, StrayBytesBetweenFramesAreSkipped) {
  std::vector<std::uint8_t> bytes = {0x00, 0x7F, 0x10, 0xFF};
  bytes.insert(bytes.end(), kTwoFrames.begin(), kTwoFrames.begin() + 8);
  bytes.insert(bytes.end(), {0x01, 0x22, 0x1F});
  bytes.insert(bytes.end(), kTwoFrames.begin() + 8, kTwoFrames.end());
  Collector c;
  c.parser.Feed(bytes);
  std::vector<Parsed> expected = kAbcAndX;
  expected[0].mark = expected[1].mark = LinkMark::kLossBefore;
  expected[0].losses = {0, 1, 0};
  expected[1].losses = {0, 2, 0};
  EXPECT_EQ(c.parsed, expected);
  EXPECT_FALSE(c.parser.UnfinishedFrame());
}

// Bytes of no frame with nothing behind them (a device's last frame whose
// type byte changed) are unfinished until a frame begins: no message will
// carry their loss.
TEST(UsbParser, StrayBytesAreUnfinishedUntilAFrameBegins) {
  Collector c;
  c.parser.Feed(std::vector<std::uint8_t>{0xA4, 0x00, 0x04, 0x00, 0xB0, 0x00});
  EXPECT_TRUE(c.parser.UnfinishedFrame());
  EXPECT_FALSE(c.parser.InsideFrame());  // the read waits for bytes without a bound
  EXPECT_EQ(c.parser.Losses().unsized, 1u);
  c.parser.Feed(kTwoFrames);
  EXPECT_FALSE(c.parser.UnfinishedFrame());
  ASSERT_EQ(c.parsed.size(), 2u);
  EXPECT_EQ(c.parsed[0].mark, LinkMark::kLossBefore);
}

// A frame whose type byte changed is skipped as bytes of no frame, up to a
// payload byte equal to a frame type.  The frame read from there has a
// length made of samples: cut at the next silence, it is a loss of unknown
// size, not one of the bytes that length states.
TEST(UsbParser, AFrameWhoseTypeByteChangedIsALossOfUnknownSize) {
  using Bytes = std::vector<std::uint8_t>;
  const Bytes plain = {0x55, 0x00, 0x04, 0x00, 0xB0, 0x00, 0x12, 0x34};
  const Bytes withTypes = {0x55, 0x00, 0x07, 0x00, 0xB0, 0x21, 0x20, 0x00, 0x21, 0x40, 0x05, 0xEE};
  {
    Collector c;
    c.parser.Feed(plain);
    c.parser.Feed(kTwoFrames);
    std::vector<Parsed> expected = kAbcAndX;
    expected[0].mark = LinkMark::kLossBefore;
    expected[0].losses = expected[1].losses = {0, 1, 0};
    EXPECT_EQ(c.parsed, expected);
  }
  {
    Collector c;
    c.parser.Feed(withTypes);
    c.parser.Feed(kTwoFrames);
    EXPECT_TRUE(c.parser.InsideFrame());
    c.parser.Silence();
    c.parser.Feed(kTwoFrames);
    Bytes swallowed = {0x40, 0x05, 0xEE};
    swallowed.insert(swallowed.end(), kTwoFrames.begin(), kTwoFrames.end());
    std::vector<Parsed> expected = {
        {0x21, swallowed, LinkMark::kLossBefore | LinkMark::kIncomplete, {0, 1, 0}}};
    for (Parsed p : kAbcAndX) {
      p.losses = {0, 2, 0};
      expected.push_back(p);
    }
    EXPECT_EQ(c.parsed, expected);
  }
}

// What a silence cuts is marked: a frame delivered short is itself
// incomplete; a frame cut before its payload marks the next message; a lone
// frame-type byte is a stray byte and loses nothing.  What is lost is
// counted on the messages after it.
TEST(UsbParser, ASilenceDeliversAFrameAsFarAsItCameAndStartsOver) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> before;
    std::vector<Parsed> expected;
    LinkMark next;       // of the first message after the silence
    LossCount losses{};  // of the messages after the silence
  };
  constexpr LinkMark kClean = LinkMark::kClean;
  constexpr LinkMark kBefore = LinkMark::kLossBefore;
  const Case cases[] = {
      {"inside the payload",
       {0x20, 0x00, 0x05, 0x00, 'a', 'b'},
       {{0x20, {'a', 'b'}, LinkMark::kIncomplete}},
       kClean,
       {1, 0, 0}},
      {"inside an unsolicited payload",
       {0x21, 0x00, 0x05, 0x00, 'a', 'b'},
       {{0x21, {'a', 'b'}, LinkMark::kIncomplete}},
       kClean,
       {1, 0, 3}},
      {"before the first payload byte", {0x20, 0x00, 0x05, 0x00}, {{0x20, {}}}, kBefore, {1, 0, 0}},
      {"in the length", {0x21, 0x00, 0x05}, {}, kBefore, {0, 1, 0}},
      {"after a lone frame type", {0x21}, {}, kClean},
      {"after a lone response type", {0x20}, {}, kClean},
      {"before the pad byte", {0x20, 0x00, 0x01, 0x00, 'z'}, {{0x20, {'z'}}}, kClean},
      {"between frames", {}, {}, kClean},
  };
  for (const Case& c : cases) {
    Collector collector;
    collector.parser.Feed(c.before);
    collector.parser.Silence();
    EXPECT_EQ(collector.parsed, c.expected) << c.what;
    EXPECT_FALSE(collector.parser.InsideFrame()) << c.what;
    TwoFramesAndSilence(collector.parser);
    auto expected = c.expected;
    expected.insert(expected.end(), kAbcAndX.begin(), kAbcAndX.end());
    expected[c.expected.size()].mark = c.next;
    for (std::size_t i = c.expected.size(); i < expected.size(); ++i) expected[i].losses = c.losses;
    EXPECT_EQ(collector.parsed, expected) << c.what;
  }
}

// The rest of a frame cut in its payload that comes after the silence is
// skipped up to the bytes the frame still had, though a byte of it looks
// like a frame type: the one damaged frame is not read as a second one.
// A frame type right after the silence is the next frame.
TEST(UsbParser, TheRestOfACutFrameAfterTheSilenceIsNoFrame) {
  const std::vector<std::uint8_t> head = {0x21, 0x00, 0x07, 0x00, 0xB0, 0x01};
  const std::vector<std::uint8_t> rest = {0x05, 0x21, 0x00, 0x40, 0x00, 0xEE};  // 5 bytes and pad
  const LossCount cut{1, 0, 5};
  {
    Collector c;
    c.parser.Feed(head);
    c.parser.Silence();
    c.parser.Feed(rest);
    c.parser.Feed(kTwoFrames);
    std::vector<Parsed> expected = {{0x21, {0xB0, 0x01}, LinkMark::kIncomplete}};
    for (Parsed p : kAbcAndX) {
      p.losses = cut;
      expected.push_back(p);
    }
    EXPECT_EQ(c.parsed, expected);
  }
  {
    Collector c;  // the rest never comes: the next frame follows the silence
    c.parser.Feed(head);
    c.parser.Silence();
    c.parser.Feed(kTwoFrames);
    ASSERT_EQ(c.parsed.size(), 3u);
    EXPECT_EQ(c.parsed[1].bytes, kAbcAndX[0].bytes);
    EXPECT_EQ(c.parsed[2].bytes, kAbcAndX[1].bytes);
  }
}

// A frame cut inside its length, whose rest comes after the silence, costs
// that frame only, though its samples hold bytes equal to a frame type: the
// rest brings the missing length bytes and is skipped, and the two frames
// behind it arrive.  The rest may never come (the next frame follows the
// silence) or stop again (the next silence ends it).  Where the rest of a
// cut frame begins with a byte equal to a frame type, it is told from a
// frame by where the two readings put the next frame (a frame type there,
// or the silence): a length made of samples swallows no frame behind it.
TEST(UsbParser, TheRestOfAFrameCutInItsLengthIsNoFrame) {
  using Bytes = std::vector<std::uint8_t>;
  // An unsolicited frame of 7 samples that hold frame types, and its pad.
  const Bytes frame = {0x21, 0x00, 0x07, 0x00, 0xB0, 0x21, 0x20, 0x00, 0x21, 0x40, 0x05, 0xEE};
  const auto part = [](const Bytes& f, std::size_t from, std::size_t to) {
    return Bytes(f.begin() + static_cast<std::ptrdiff_t>(from),
                 f.begin() + static_cast<std::ptrdiff_t>(to));
  };
  // 33 samples, so the length's low byte is 0x21; read as a frame, its
  // samples state 0x7FFF bytes.
  Bytes frame33 = {0x21, 0x00, 0x21, 0x00, 0xFF, 0x7F};
  frame33.resize(4 + 33 + 1, 0x21);
  // 9 samples, cut after the first: the rest begins with 0x21.
  const Bytes frame9 = {0x21, 0x00, 0x09, 0x00, 0xB0, 0x21, 0x00, 0xFF, 0x7F, 1, 2, 3, 4, 0xEE};
  using Event = std::optional<Bytes>;  // bytes read, or a silence
  const Event silence = std::nullopt;
  struct Row {
    const char* name;
    std::vector<Event> events;  // then the two frames
    std::vector<Parsed> expected;
  };
  constexpr LinkMark kClean = LinkMark::kClean;
  constexpr LinkMark kBefore = LinkMark::kLossBefore;
  const LinkMark kIncomplete = LinkMark::kIncomplete;
  const auto two = [](LinkMark first, LossCount losses) {
    std::vector<Parsed> p = kAbcAndX;
    p[0].mark = first;
    for (Parsed& m : p) m.losses = losses;
    return p;
  };
  const auto with = [](std::vector<Parsed> head, const std::vector<Parsed>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const Row rows[] = {
      {"cut after its reserved byte",
       {part(frame, 0, 2), silence, part(frame, 2, 12)},
       two(kBefore, {0, 1, 0})},
      {"cut after the length's low byte",
       {part(frame, 0, 3), silence, part(frame, 3, 12)},
       two(kBefore, {0, 1, 0})},
      {"the rest in three reads",
       {part(frame, 0, 2), silence, part(frame, 2, 3), part(frame, 3, 6), part(frame, 6, 12)},
       two(kBefore, {0, 1, 0})},
      {"the rest never comes", {part(frame, 0, 3), silence}, two(kBefore, {0, 1, 0})},
      {"the rest stops again",
       {part(frame, 0, 2), silence, part(frame, 2, 7), silence},
       two(kBefore, {0, 1, 0})},
      {"the rest begins with a frame type",
       {part(frame33, 0, 2), silence, part(frame33, 2, frame33.size()), silence},
       two(kBefore, {0, 1, 0})},
      {"the rest begins with a frame type, the two frames right behind it",
       {part(frame33, 0, 2), silence, part(frame33, 2, frame33.size())},
       two(kBefore, {0, 1, 0})},
      {"a frame cut in its payload, the rest beginning with a frame type",
       {part(frame9, 0, 5), silence, part(frame9, 5, frame9.size()), silence},
       with({{0x21, {0xB0}, kIncomplete, {}}}, two(kClean, {1, 0, 8}))},
      {"a frame cut in its payload, the rest never coming, the next frame a response",
       {part(frame9, 0, 5), silence},
       with({{0x21, {0xB0}, kIncomplete, {}}}, two(kClean, {1, 0, 8}))},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Collector c;
    for (const Event& e : r.events) {
      if (e) {
        c.parser.Feed(*e);
      } else {
        // The receive thread waits only the silence time inside a frame.
        EXPECT_TRUE(c.parser.InsideFrame());
        c.parser.Silence();
      }
    }
    TwoFramesAndSilence(c.parser);
    EXPECT_EQ(c.parsed, r.expected);
  }
}

// A frame cut at every byte by a silence: of all cuts only one in its
// length leaves a frame of which no message came, told for a frame that may
// be unsolicited until the next frame begins.
TEST(UsbParser, AFrameCutInItsLengthIsUnfinishedUntilTheNextFrameBegins) {
  const std::vector<std::uint8_t> payload = {0x41, 0x42, 0x43};
  for (const std::uint8_t type : {kFrameUnsolicited, kFrameCommand}) {
    const std::vector<std::uint8_t> frame = BuildUsbFrame(type, 0, payload);
    for (std::size_t cut = 1; cut < frame.size(); ++cut) {
      SCOPED_TRACE("type " + std::to_string(type) + ", cut at " + std::to_string(cut));
      Collector c;
      c.parser.Feed(std::span(frame).first(cut));
      EXPECT_FALSE(c.parser.UnfinishedFrame());
      c.parser.Silence();
      const bool inLength = cut == 2 || cut == 3;
      EXPECT_EQ(c.parser.UnfinishedFrame(), inLength && type == kFrameUnsolicited);
      EXPECT_EQ(c.parsed.empty(), cut < 4);  // the header came: delivered as far as it came
      c.parser.Feed(kTwoFrames);
      // Frames right after a cut in the length may be held until the sizes
      // tell them from the rest, at the latest until the read times out.
      if (c.parser.InsideFrame()) c.parser.Silence();
      EXPECT_FALSE(c.parser.UnfinishedFrame());
      EXPECT_FALSE(c.parser.InsideFrame());
    }
  }
}

TEST(UsbParser, ALengthZeroFrameIsHandedOnEmptyAndTheNextFrameFollows) {
  Collector c;
  std::vector<std::uint8_t> bytes = {0x20, 0x00, 0x00, 0x00};
  bytes.insert(bytes.end(), kTwoFrames.begin(), kTwoFrames.end());
  c.parser.Feed(bytes);
  ASSERT_EQ(c.parsed.size(), 3u);
  EXPECT_TRUE(c.parsed[0].bytes.empty());  // the receive queues drop it
  EXPECT_EQ(std::vector<Parsed>(c.parsed.begin() + 1, c.parsed.end()), kAbcAndX);
}

TEST(UsbParser, ALargestFrameSpanningManyReadsArrivesWhole) {
  std::vector<std::uint8_t> payload(65535);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
  auto frame = BuildUsbFrame(0x21, 0, payload);
  frame.push_back(0xEE);  // pad byte of the odd length
  frame.insert(frame.end(), kTwoFrames.begin(), kTwoFrames.end());
  Collector c;
  for (std::size_t at = 0; at < frame.size(); at += 1000) {
    c.parser.Feed(std::span(frame).subspan(at, std::min<std::size_t>(1000, frame.size() - at)));
  }
  ASSERT_EQ(c.parsed.size(), 3u);
  EXPECT_EQ(c.parsed[0].bytes, payload);
  EXPECT_EQ(c.parsed[0].type, 0x21);
}

}  // namespace
