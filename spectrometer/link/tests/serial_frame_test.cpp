// Serial frames and their parser in both forms: golden frames, a random
// round trip through arbitrary cuts, and the malformed inputs the parser
// must survive.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "spectrometer/link/serial_frame.hpp"
#include "spectrometer/link/serial_parser.hpp"

namespace spectrometer::link {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A log that keeps the formats and values of the lines, for the checks.
struct RecordingLog {
  struct Line {
    std::int32_t category;
    std::string text;
    std::vector<std::int64_t> values;
  };
  static inline std::vector<Line> lines;
  static void DebugLog(std::int32_t category, std::string_view text) {
    lines.push_back({category, std::string(text), {}});
  }
  static void DebugLog(std::int32_t category, const char* format, std::int64_t value) {
    lines.push_back({category, format, {value}});
  }
  static void DebugLog(std::int32_t category, const char* format, std::int64_t a, std::int64_t b) {
    lines.push_back({category, format, {a, b}});
  }
  static const Line* Find(std::string_view text) {
    for (const Line& line : lines) {
      if (line.text == text) return &line;
    }
    return nullptr;
  }
};

struct Delivered {
  Bytes bytes;
  std::uint8_t type;
  std::uint8_t flag;
  LinkMark mark = LinkMark::kClean;
  LossCount losses{};
};

template <class Form>
struct Collector {
  std::vector<Delivered> messages;
  SerialParser<Form, RecordingLog> parser{[this](std::unique_ptr<RecMessageBuf> m, std::uint8_t t) {
    ASSERT_NE(m, nullptr);
    EXPECT_LE(m->Length(), Form::kSerialMessageCapacity);
    const auto bytes = m->Bytes();
    messages.push_back({Bytes(bytes.begin(), bytes.end()), t, m->Flag(), m->Mark(), m->Losses()});
  }};
  Collector() { RecordingLog::lines.clear(); }
  void Feed(const Bytes& bytes) { parser.Feed(bytes); }
};

// The messages of `first` and then `second` fed as one block (HX2040 form);
// `counted`, when given, takes the parser's own count at the end.
std::vector<Delivered> FedInTurn(const Bytes& first, const Bytes& second,
                                 LossCount* counted = nullptr) {
  Collector<Hx2040Form> c;
  Bytes input = first;
  input.insert(input.end(), second.begin(), second.end());
  c.Feed(input);
  if (counted != nullptr) *counted = c.parser.Losses();
  return c.messages;
}

// --- Golden frames ---------------------------------------------------------------

TEST(SerialFrameGolden, PayloadWithDleStxDleEtx) {
  const Bytes payload = {0x10, 0x02, 0x10, 0x03};
  const Bytes frame = serial_frame::Build<Hx2040Form>(payload, kFrameCommand, 0x05, 0x01);
  EXPECT_EQ(frame, (Bytes{0x10, 0x02, 0x20, 0x05, 0x01, 0x00, 0x04, 0x00, 0x10, 0x10, 0x02, 0x10,
                          0x10, 0x03, 0x10, 0x03}));
  Collector<Hx2040Form> c;
  c.Feed(frame);
  ASSERT_EQ(c.messages.size(), 1u);
  EXPECT_EQ(c.messages[0].bytes, payload);
  EXPECT_EQ(c.messages[0].type, kFrameCommand);
  EXPECT_EQ(c.messages[0].flag, 0x01);
}

TEST(SerialFrameGolden, SequenceAndLengthBytesOfDleAreDoubled) {
  const Bytes sixteen(16, 0xAB);
  Bytes expected = {0x10, 0x02, 0x21, 0x10, 0x10, 0x10, 0x10, 0x00, 0x10, 0x10, 0x00};
  expected.insert(expected.end(), sixteen.begin(), sixteen.end());
  expected.insert(expected.end(), {0x10, 0x03});
  const Bytes frame = serial_frame::Build<Hx2040Form>(sixteen, kFrameUnsolicited, 0x10, 0x10);
  EXPECT_EQ(frame, expected);

  // A length whose high byte is 0x10 (4096 bytes).
  const Bytes large(0x1000, 0x01);
  const Bytes largeFrame = serial_frame::Build<Hx2040Form>(large, kFrameCommand, 0, 1);
  EXPECT_EQ(Bytes(largeFrame.begin(), largeFrame.begin() + 9),
            (Bytes{0x10, 0x02, 0x20, 0x00, 0x01, 0x00, 0x00, 0x10, 0x10}));

  for (const Bytes& f : {frame, largeFrame}) {
    Collector<Hx2040Form> c;
    c.Feed(f);
    ASSERT_EQ(c.messages.size(), 1u);
    EXPECT_EQ(c.messages[0].bytes.size(), f == frame ? sixteen.size() : large.size());
  }
}

TEST(SerialFrameGolden, OlderFormHasNoTypeAndNoReservedByte) {
  const Bytes payload = {0xAA, 0x10, 0x0A};
  const Bytes frame = serial_frame::Build<Hx110Form>(payload, kFrameUnsolicited, 0x10, 0x01);
  EXPECT_EQ(frame,
            (Bytes{0x10, 0x02, 0x10, 0x10, 0x01, 0x03, 0x00, 0xAA, 0x10, 0x10, 0x0A, 0x10, 0x03}));
  Collector<Hx110Form> c;
  c.Feed(frame);
  ASSERT_EQ(c.messages.size(), 1u);
  EXPECT_EQ(c.messages[0].bytes, payload);
  EXPECT_EQ(c.messages[0].type, kFrameCommand);
}

TEST(SerialFrameGolden, SendBufferCoversTheWorstCase) {
  const Bytes dles(300, 0x10);
  const Bytes frame = serial_frame::Build<Hx2040Form>(dles, kFrameCommand, 0x10, 0x10);
  EXPECT_LE(frame.size(), serial_frame::SendBufferSize<Hx2040Form>(dles.size()));
  const Bytes older = serial_frame::Build<Hx110Form>(dles, kFrameCommand, 0x10, 0x10);
  EXPECT_LE(older.size(), serial_frame::SendBufferSize<Hx110Form>(dles.size()));
  EXPECT_EQ(serial_frame::SendBufferSize<Hx2040Form>(4), 22u);
  EXPECT_EQ(serial_frame::SendBufferSize<Hx110Form>(4), 20u);
  EXPECT_TRUE(serial_frame::Build<Hx2040Form>(Bytes(65536), kFrameCommand, 0, 0).empty());
}

// --- Random frames, random cuts ---------------------------------------------------

// An encoder written independently of serial_frame::Build: it also writes
// frames longer than a length field can state (the field then says 65535).
template <class Form>
Bytes EncodeFrame(const Bytes& payload, std::uint8_t type, std::uint8_t seq, std::uint8_t flag) {
  const std::size_t field = std::min<std::size_t>(payload.size(), 65535);
  Bytes header;
  header.push_back(seq);
  header.push_back(flag);
  if (Form::kFrameType) header.push_back(0);
  header.push_back(static_cast<std::uint8_t>(field % 256));
  header.push_back(static_cast<std::uint8_t>(field / 256));
  Bytes out = {0x10, 0x02};
  if (Form::kFrameType) out.push_back(type);
  for (const Bytes* part : {static_cast<const Bytes*>(&header), &payload}) {
    for (std::uint8_t b : *part) {
      out.push_back(b);
      if (b == 0x10) out.push_back(b);
    }
  }
  out.insert(out.end(), {0x10, 0x03});
  return out;
}

template <class Form>
class SerialParserForms : public ::testing::Test {};
using Forms = ::testing::Types<Hx2040Form, Hx110Form>;
TYPED_TEST_SUITE(SerialParserForms, Forms);

TYPED_TEST(SerialParserForms, EveryFrameArrivesOnceCompleteWithItsTypeWhereverItIsCut) {
  using Form = TypeParam;
  constexpr std::size_t kCapacity = Form::kSerialMessageCapacity;
  std::mt19937 random(20401);
  std::vector<std::size_t> sizes = {0, 1, 2, kCapacity - 1, kCapacity, kCapacity + 1, 70000};
  for (int i = 0; i < 40; ++i) sizes.push_back(random() % 70001);
  for (int i = 0; i < 40; ++i) sizes.push_back(random() % 40);

  struct Sent {
    Bytes payload;
    std::uint8_t type;
    std::uint8_t flag;
  };
  std::vector<Sent> sent;
  Bytes stream;
  for (std::size_t size : sizes) {
    Sent s{Bytes(size), static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random())};
    // Many DLEs, so that escapes fall on every kind of cut.
    for (auto& b : s.payload) b = (random() % 4 == 0) ? 0x10 : static_cast<std::uint8_t>(random());
    const Bytes frame =
        EncodeFrame<Form>(s.payload, s.type, static_cast<std::uint8_t>(random()), s.flag);
    stream.insert(stream.end(), frame.begin(), frame.end());
    // Line noise between frames (never a DLE) is ignored.
    for (int n = random() % 4; n > 0; --n) stream.push_back(static_cast<std::uint8_t>(0x40 + n));
    sent.push_back(std::move(s));
  }

  Collector<Form> c;
  for (std::size_t at = 0; at < stream.size();) {
    const std::size_t piece = std::min<std::size_t>(stream.size() - at, 1 + random() % 5000);
    c.Feed(Bytes(stream.begin() + at, stream.begin() + at + piece));
    at += piece;
  }

  std::vector<Delivered> expected;
  bool afterOtherType = false;
  for (const Sent& s : sent) {
    const std::uint8_t type = Form::kFrameType ? s.type : kFrameCommand;
    for (std::size_t at = 0; at < s.payload.size(); at += kCapacity) {
      const std::size_t n = std::min(kCapacity, s.payload.size() - at);
      // Pieces after the first start as new messages with flag 0.  A frame
      // longer than its length field can state ends marked incomplete.  A
      // frame of a type the device never sends is a loss: the message
      // after it is marked.
      const bool last = at + n == s.payload.size();
      LinkMark mark = last && s.payload.size() > 65535 ? LinkMark::kIncomplete : LinkMark::kClean;
      if (afterOtherType) mark = mark | LinkMark::kLossBefore;
      afterOtherType = false;
      expected.push_back({Bytes(s.payload.begin() + at, s.payload.begin() + at + n), type,
                          at == 0 ? s.flag : std::uint8_t{0}, mark});
    }
    if (type != kFrameCommand && type != kFrameUnsolicited) afterOtherType = true;
  }
  ASSERT_EQ(c.messages.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(c.messages[i].bytes, expected[i].bytes) << "message " << i;
    EXPECT_EQ(c.messages[i].type, expected[i].type) << "message " << i;
    EXPECT_EQ(c.messages[i].flag, expected[i].flag) << "message " << i;
    EXPECT_EQ(c.messages[i].mark, expected[i].mark) << "message " << i;
  }
}

TYPED_TEST(SerialParserForms, SeventyThousandBytesArriveAsAFullMessageAndTheRest) {
  using Form = TypeParam;
  const Bytes payload(70000, 0x5A);
  Collector<Form> c;
  c.Feed(EncodeFrame<Form>(payload, kFrameUnsolicited, 1, 1));
  const std::size_t cap = Form::kSerialMessageCapacity;
  ASSERT_EQ(c.messages.size(), (70000 + cap - 1) / cap);
  for (std::size_t i = 0; i + 1 < c.messages.size(); ++i)
    EXPECT_EQ(c.messages[i].bytes.size(), cap);
  EXPECT_EQ(c.messages.back().bytes.size(), 70000 % cap);
  ASSERT_NE(RecordingLog::Find("ReceiveThread::For SNM %d"), nullptr);
  EXPECT_EQ(RecordingLog::Find("ReceiveThread::For SNM %d")->values[0],
            static_cast<std::int64_t>(cap));
}

// --- Malformed and edge inputs ----------------------------------------------------

struct EdgeCase {
  const char* name;
  Bytes input;                   // HX2040 form
  std::vector<Bytes> delivered;  // payloads
  std::vector<std::uint8_t> types;
  const char* line;  // a line that must be written, or null
  std::int32_t lineCategory;
};

class SerialParserEdges : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(SerialParserEdges, DeliversWhatTheStateTableSays) {
  const EdgeCase& e = GetParam();
  Collector<Hx2040Form> c;
  c.Feed(e.input);
  ASSERT_EQ(c.messages.size(), e.delivered.size());
  for (std::size_t i = 0; i < e.delivered.size(); ++i) {
    EXPECT_EQ(c.messages[i].bytes, e.delivered[i]);
    EXPECT_EQ(c.messages[i].type, e.types[i]);
  }
  if (e.line != nullptr) {
    const auto* line = RecordingLog::Find(e.line);
    ASSERT_NE(line, nullptr) << e.line;
    EXPECT_EQ(line->category, e.lineCategory);
  }
  EXPECT_EQ(c.parser.CurrentState(), SerialParseState::kIdle);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, SerialParserEdges,
    ::testing::Values(
        EdgeCase{"LengthZeroIsNotDelivered",
                 {0x10, 0x02, 0x20, 0x00, 0x01, 0x00, 0x00, 0x00, 0x10, 0x03},
                 {},
                 {},
                 "ReceiveThread::len = 0",
                 128},
        EdgeCase{"LengthFiveWithThreeBytesDeliversThree",
                 {0x10, 0x02, 0x20, 0x00, 0x01, 0x00, 0x05, 0x00, 1, 2, 3, 0x10, 0x03},
                 {{1, 2, 3}},
                 {0x20},
                 "ReceiveThread:: End frame",
                 128},
        EdgeCase{"UnexpectedByteAfterDleDropsTheFrameThenResyncs",
                 {0x10, 0x02, 0x20, 0x00, 0x01, 0x00, 0x02, 0x00, 7,    0x10, 0x41, 8,   0x10,
                  0x03, 0x10, 0x02, 0x20, 0x01, 0x01, 0x00, 0x01, 0x00, 9,    0x10, 0x03},
                 {{9}},
                 {0x20},
                 "ReceiveThread:: unexpected char after DLE %02x %d",
                 -1},
        EdgeCase{"EtxWithoutMessageIsAnError",
                 {0x10, 0x03},
                 {},
                 {},
                 "ReceiveThread:: ETX while m_pRecMes NULL",
                 -1},
        EdgeCase{"EtxInTheHeaderDeliversNothing",
                 {0x10, 0x02, 0x20, 0x00, 0x10, 0x03},
                 {},
                 {},
                 "ReceiveThread:: ETX",
                 128},
        EdgeCase{"UnsolicitedTypeIsKept",
                 {0x10, 0x02, 0x21, 0x00, 0x01, 0x00, 0x01, 0x00, 0x42, 0x10, 0x03},
                 {{0x42}},
                 {0x21},
                 nullptr,
                 0},
        EdgeCase{"TypeByteOfDleIsTakenAsIs",
                 {0x10, 0x02, 0x10, 0x00, 0x01, 0x00, 0x01, 0x00, 0x42, 0x10, 0x03},
                 {{0x42}},
                 {0x10},
                 nullptr,
                 0},
        EdgeCase{"StxInsideAFrameStartsAgain",
                 {0x10, 0x02, 0x20, 0x00, 0x01, 0x00, 0x03, 0x00, 1,    2,   0x10,
                  0x02, 0x20, 0x00, 0x01, 0x00, 0x01, 0x00, 5,    0x10, 0x03},
                 {{5}},
                 {0x20},
                 "ReceiveThread: New frame",
                 128},
        EdgeCase{"DoubledDleOutsideAFrameIsIgnored",
                 {0x10, 0x10, 0x55, 0x10, 0x10},
                 {},
                 {},
                 nullptr,
                 0}),
    [](const auto& info) { return std::string(info.param.name); });

// What the parser sees of a loss marks the message it delivers next (a
// frame it discarded, an ETX outside a frame) or the message of a frame
// whose payload differs from its length field, and is counted on every
// message after it: sized, with the payload bytes an unsolicited frame lost,
// where the lost frame's type and length were read.  The fault comes before
// a good frame with payload 9.
TEST(SerialParserMarks, ALossMarksTheNextMessageAndAFrameOfAnotherLengthItself) {
  const Bytes good = {0x10, 0x02, 0x21, 0x00, 0x01, 0x00, 0x01, 0x00, 9, 0x10, 0x03};
  struct Row {
    const char* name;
    Bytes fault;
    std::vector<Bytes> delivered;
    std::vector<LinkMark> marks;
    LossCount losses;  // of the good frame's message
  };
  constexpr LossCount kNone{};
  constexpr LossCount kUnsized{0, 1, 0};
  constexpr LinkMark kClean = LinkMark::kClean;
  constexpr LinkMark kBefore = LinkMark::kLossBefore;
  constexpr LinkMark kIncomplete = LinkMark::kIncomplete;
  const Row rows[] = {
      {"nothing", {}, {{9}}, {kClean}, kNone},
      {"an empty frame loses nothing",
       {0x10, 0x02, 0x21, 0x00, 0x01, 0x00, 0x00, 0x00, 0x10, 0x03},
       {{9}},
       {kClean},
       kNone},
      // Two frames cut right after their first DLE: no frame leaves DLE DLE
      // between frames.
      {"a doubled DLE between frames", {0x10, 0x10}, {{9}}, {kBefore}, kUnsized},
      {"a frame cut right after its first DLE", {0x10}, {{9}}, {kBefore}, kUnsized},
      {"DLE and an unexpected byte inside a frame",
       {0x10, 0x02, 0x21, 0x00, 0x01, 0x00, 0x04, 0x00, 1, 2, 0x10, 0x41, 3, 4, 0x10, 0x03},
       {{9}},
       {kBefore},
       {1, 0, 4}},
      {"DLE and an unexpected byte inside a response",
       {0x10, 0x02, 0x20, 0x00, 0x01, 0x00, 0x04, 0x00, 1, 2, 0x10, 0x41, 3, 4, 0x10, 0x03},
       {{9}},
       {kBefore},
       {1, 0, 0}},
      {"DLE and an unexpected byte between frames", {0x10, 0x41}, {{9}}, {kBefore}, kUnsized},
      {"DLE STX inside a frame",
       {0x10, 0x02, 0x21, 0x00, 0x01, 0x00, 0x04, 0x00, 1, 2},
       {{9}},
       {kBefore},
       {1, 0, 4}},
      {"DLE STX inside a header", {0x10, 0x02, 0x21, 0x00, 0x01}, {{9}}, {kBefore}, kUnsized},
      // The DLE of its end came, then the next frame's DLE STX (or the DLE
      // was all that came of a frame between them: unsized too).
      {"a whole payload, its ETX lost",
       {0x10, 0x02, 0x21, 0x00, 0x01, 0x00, 0x04, 0x00, 1, 2, 3, 4, 0x10},
       {{9}},
       {kBefore},
       {1, 1, 4}},
      {"a whole payload ending in a byte 0x10, its ETX lost",
       {0x10, 0x02, 0x21, 0x00, 0x01, 0x00, 0x04, 0x00, 1, 2, 3, 0x10, 0x10, 0x10},
       {{9}},
       {kBefore},
       {1, 1, 4}},
      {"a payload byte 0x10 beyond its length field, then DLE ETX",
       {0x10, 0x02, 0x21, 0x00, 0x01, 0x00, 0x02, 0x00, 1, 2, 0x10, 0x10, 3, 0x10, 0x03},
       {{1, 2, 0x10, 3}, {9}},
       {kIncomplete, kClean},
       kUnsized},
      {"DLE ETX inside the header",
       {0x10, 0x02, 0x21, 0x00, 0x10, 0x03},
       {{9}},
       {kBefore},
       kUnsized},
      {"DLE ETX outside a frame", {0x10, 0x03}, {{9}}, {kBefore}, kUnsized},
      {"a payload shorter than its length field",
       {0x10, 0x02, 0x21, 0x00, 0x01, 0x00, 0x05, 0x00, 1, 2, 3, 0x10, 0x03},
       {{1, 2, 3}, {9}},
       {kIncomplete, kClean},
       {1, 0, 2}},
      {"a payload longer than its length field",
       {0x10, 0x02, 0x21, 0x00, 0x01, 0x00, 0x02, 0x00, 1, 2, 3, 0x10, 0x03},
       {{1, 2, 3}, {9}},
       {kIncomplete, kClean},
       kUnsized},
      {"a length field whose high byte is DLE, stated exactly",
       [] {
         Bytes f = {0x10, 0x02, 0x21, 0x00, 0x01, 0x00, 0x00, 0x10, 0x10};
         f.insert(f.end(), 0x1000, 0x55);
         f.insert(f.end(), {0x10, 0x03});
         return f;
       }(),
       {Bytes(0x1000, 0x55), {9}},
       {kClean, kClean},
       kNone},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::vector<Delivered> messages = FedInTurn(r.fault, good);
    ASSERT_EQ(messages.size(), r.delivered.size());
    for (std::size_t i = 0; i < r.delivered.size(); ++i) {
      EXPECT_EQ(messages[i].bytes, r.delivered[i]);
      EXPECT_EQ(messages[i].mark, r.marks[i]) << "message " << i;
    }
    EXPECT_EQ(messages.back().losses, r.losses);
  }
}

// A loss is counted sized only under a header the device sent as read: a
// frame of a type the device never sends (its type byte lost or changed)
// is still delivered, to the queue its type names, but counts as an
// unsized loss, on itself and on what follows; a lost header byte shifts
// the fields behind it, which a reserved byte other than 0x00 shows, and
// the length then read (a length byte and the first payload byte) must not
// be counted as thousands of bytes lost.  The fault comes before a good
// unsolicited frame with payload 9.
TEST(SerialParserMarks, OnlyAHeaderTheDeviceSentAsReadSizesALoss) {
  // A frame written field by field (no byte of it is 0x10), then one byte
  // of it dropped or changed: 0 DLE, 1 STX, 2 type, 3 sequence, 4 flag,
  // 5 reserved, 6 length low, 7 length high, 8... payload.
  const auto frame = [](std::uint8_t type, std::uint8_t sequence, std::uint8_t reserved,
                        std::uint8_t lengthLow, const Bytes& payload) {
    Bytes f = {0x10, 0x02, type, sequence, 0x01, reserved, lengthLow, 0x00};
    f.insert(f.end(), payload.begin(), payload.end());
    f.insert(f.end(), {0x10, 0x03});
    return f;
  };
  const auto without = [](Bytes f, std::size_t index) {
    f.erase(f.begin() + static_cast<std::ptrdiff_t>(index));
    return f;
  };
  const auto then = [](Bytes f, const Bytes& next) {
    f.insert(f.end(), next.begin(), next.end());
    return f;
  };
  const Bytes six = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16};
  const Bytes piece = frame(0x21, 0x05, 0x00, 6, six);
  const Bytes good = frame(0x21, 0x06, 0x00, 1, {9});
  constexpr LinkMark kClean = LinkMark::kClean;
  constexpr LinkMark kBefore = LinkMark::kLossBefore;
  constexpr LinkMark kIncomplete = LinkMark::kIncomplete;
  constexpr LossCount kUnsized{0, 1, 0};
  struct Row {
    const char* name;
    Bytes fault;
    std::vector<Bytes> delivered;
    std::vector<std::uint8_t> types;
    std::vector<LinkMark> marks;
    std::vector<LossCount> losses;
  };
  // A header byte lost behind the type: the fields read after it are
  // shifted, the reserved byte read is the length's low byte 6.
  const auto shifted = [&](const char* name, Bytes fault) {
    return Row{name,         std::move(fault),      {{0x12, 0x13, 0x14, 0x15, 0x16}, {9}},
               {0x21, 0x21}, {kIncomplete, kClean}, {{}, kUnsized}};
  };
  const Row rows[] = {
      {"the piece intact", piece, {six, {9}}, {0x21, 0x21}, {kClean, kClean}, {{}, {}}},
      {"its type byte lost: the sequence 0x05 read as the type",
       without(piece, 2),
       {{0x12, 0x13, 0x14, 0x15, 0x16}, {9}},
       {0x05, 0x21},
       {kIncomplete, kBefore},
       {kUnsized, kUnsized}},
      shifted("its type byte lost, the sequence 0x21 read as the type",
              without(frame(0x21, 0x21, 0x00, 6, six), 2)),
      {"its type byte changed",
       [&] {
         Bytes f = piece;
         f[2] = 0x61;
         return f;
       }(),
       {six, {9}},
       {0x61, 0x21},
       {kClean, kBefore},
       {kUnsized, kUnsized}},
      shifted("its sequence byte lost", without(piece, 3)),
      shifted("its flag byte lost", without(piece, 4)),
      shifted("its reserved byte lost", without(piece, 5)),
      {"a reserved byte other than 0x00, the frame cut short",
       without(frame(0x21, 0x05, 0x07, 6, six), 10),
       {{0x11, 0x12, 0x14, 0x15, 0x16}, {9}},
       {0x21, 0x21},
       {kIncomplete, kClean},
       {{}, kUnsized}},
      {"a reserved byte other than 0x00 in a whole frame loses nothing",
       frame(0x21, 0x05, 0x07, 6, six),
       {six, {9}},
       {0x21, 0x21},
       {kClean, kClean},
       {{}, {}}},
      {"a payload byte lost under a header as sent",
       without(piece, 10),
       {{0x11, 0x12, 0x14, 0x15, 0x16}, {9}},
       {0x21, 0x21},
       {kIncomplete, kClean},
       {{}, {1, 0, 1}}},
      // Cut right after the first DLE of a doubled length byte 0x10: the next
      // frame's DLE STX is read as that byte and the length's high byte (or
      // the first payload byte), its header and payload as this frame's
      // payload; the length so read is not counted as bytes lost, and where
      // that payload is a whole frame, that frame goes as it came.
      {"cut after the first DLE of a length low byte 0x10",
       then({0x10, 0x02, 0x21, 0x05, 0x01, 0x00, 0x10}, good),
       {{9}, {9}},
       {0x21, 0x21},
       {kBefore, kClean},
       {kUnsized, kUnsized}},
      {"cut after the first DLE of a length high byte 0x10",
       then({0x10, 0x02, 0x21, 0x05, 0x01, 0x00, 0x06, 0x10}, good),
       {{9}, {9}},
       {0x21, 0x21},
       {kBefore, kClean},
       {kUnsized, kUnsized}},
      {"cut after the first DLE of a length byte 0x10, no whole frame behind",
       then({0x10, 0x02, 0x21, 0x05, 0x01, 0x00, 0x10},
            {0x10, 0x02, 0x21, 0x06, 0x01, 0x00, 0x03, 0x00, 9, 0x10, 0x03}),
       {{0x21, 0x06, 0x01, 0x00, 0x03, 0x00, 0x09}, {9}},
       {0x21, 0x21},
       {kIncomplete, kClean},
       {{}, kUnsized}},
      // Cut right after the first DLE of a payload byte 0x10: the next
      // frame, header and all, is read as the rest of its payload; where
      // that header is one the device sends, its length what follows, the
      // cut frame is discarded, as DLE STX ends a frame, and the frame
      // behind it goes as it came, also where the sizes fit.
      {"cut after the first DLE of a payload byte 0x10, the sizes fitting",
       then({0x10, 0x02, 0x21, 0x05, 0x01, 0x00, 0x0A, 0x00, 0x11, 0x10}, good),
       {{9}, {9}},
       {0x21, 0x21},
       {kBefore, kClean},
       {{1, 1, 10}, {1, 1, 10}}},
      {"cut after the first DLE of a payload byte 0x10, the sizes not fitting",
       then({0x10, 0x02, 0x21, 0x05, 0x01, 0x00, 0x20, 0x00, 0x11, 0x10}, good),
       {{9}, {9}},
       {0x21, 0x21},
       {kBefore, kClean},
       {{1, 1, 32}, {1, 1, 32}}},
      {"cut after the first DLE of a payload byte 0x10, the frame behind cut too",
       then({0x10, 0x02, 0x21, 0x05, 0x01, 0x00, 0x20, 0x00, 0x11, 0x10},
            {0x10, 0x02, 0x21, 0x06, 0x01, 0x00, 0x05, 0x00, 1, 2}),
       {{9}},
       {0x21},
       {kBefore},
       {{2, 1, 37}}},
      {"a frame of another type dropped by DLE and an unexpected byte",
       [&] {
         Bytes f = frame(0x05, 0x05, 0x00, 6, six);
         f.insert(f.begin() + 10, {0x10, 0x41});
         return f;
       }(),
       {{9}},
       {0x21},
       {kBefore},
       {kUnsized}},
      {"an empty frame of another type",
       frame(0x61, 0x05, 0x00, 0, {}),
       {{9}},
       {0x21},
       {kBefore},
       {kUnsized}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    LossCount counted;
    const std::vector<Delivered> messages = FedInTurn(r.fault, good, &counted);
    ASSERT_EQ(messages.size(), r.delivered.size());
    for (std::size_t i = 0; i < r.delivered.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(messages[i].bytes, r.delivered[i]);
      EXPECT_EQ(messages[i].type, r.types[i]);
      EXPECT_EQ(messages[i].mark, r.marks[i]);
      EXPECT_EQ(messages[i].losses, r.losses[i]);
    }
    EXPECT_EQ(counted, r.losses.back());
  }
}

// Every prefix of a frame: the parser holds it begun until its DLE ETX, and
// tells so for a frame that may be unsolicited (its type byte not yet read,
// or not an answer's).  A frame dropped by DLE and an unexpected byte is no
// longer held.
TEST(SerialParserMarks, AFrameIsHeldBegunUntilItsEnd) {
  const Bytes payload = {0x11, 0x10, 0x13};
  for (const std::uint8_t type : {kFrameUnsolicited, kFrameCommand, std::uint8_t{0x55}}) {
    const Bytes frame = serial_frame::Build<Hx2040Form>(payload, type, 0x07, 1);
    for (std::size_t cut = 0; cut <= frame.size(); ++cut) {
      SCOPED_TRACE("type " + std::to_string(type) + ", the first " + std::to_string(cut) +
                   " bytes");
      Collector<Hx2040Form> c;
      c.Feed(Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(cut)));
      const bool begun = cut > 0 && cut < frame.size();
      const bool typeRead = cut > 2;  // DLE STX, then the type
      // A whole frame of another type: its loss waits for a message after it.
      const bool otherType =
          cut == frame.size() && type != kFrameUnsolicited && type != kFrameCommand;
      EXPECT_EQ(c.parser.UnfinishedFrame(),
                (begun && (!typeRead || type != kFrameCommand)) || otherType);
      EXPECT_EQ(c.messages.empty(), cut < frame.size());
      if (cut == frame.size()) {
        c.Feed(serial_frame::Build<Hx2040Form>(payload, kFrameCommand, 0x08, 1));
        EXPECT_FALSE(c.parser.UnfinishedFrame());
      }
    }
  }
  Collector<Hx2040Form> c;
  c.Feed({0x10, 0x02, kFrameUnsolicited, 0x07, 0x01, 0x00, 0x03, 0x00, 0x11, 0x10, 0x41});
  EXPECT_FALSE(c.parser.UnfinishedFrame());
}

TEST(SerialParserEdgesOlderForm, UnexpectedByteLineHasNoIndexAndLoneLineFeedReadIsIgnored) {
  Collector<Hx110Form> c;
  c.Feed({0x10, 0x02, 0x00, 0x01, 0x02, 0x00, 7, 0x10, 0x41});
  const auto* line = RecordingLog::Find("ReceiveThread:: unexpected char after DLE %02x");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->values, (std::vector<std::int64_t>{0x41}));
  EXPECT_EQ(RecordingLog::Find("ReceiveThread::ST_REC_ESCAPED"), nullptr);
  EXPECT_TRUE(c.messages.empty());
  EXPECT_TRUE(SerialParser<Hx110Form>::IgnoredBlock(Bytes{0x0A}));
  EXPECT_FALSE(SerialParser<Hx110Form>::IgnoredBlock(Bytes{0x0A, 0x0A}));
  EXPECT_FALSE(SerialParser<Hx110Form>::IgnoredBlock(Bytes{0x0B}));
  EXPECT_FALSE(SerialParser<Hx2040Form>::IgnoredBlock(Bytes{0x0A}));
}

}  // namespace
}  // namespace spectrometer::link
