// The message buffers.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "spectrometer/link/form.hpp"
#include "spectrometer/link/message.hpp"

namespace spectrometer::link {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Read copies at most count bytes starting at offset and returns how many it copied. For the five
// bytes 13 07 A0 A1 A2, count 9 at offset 4 gives the single A2, and an offset at or past the
// length gives 0.
TEST(Message, ReadCopiesWithinTheMessageOnly) {
  SendMessageBuf message;
  const std::uint8_t data[] = {0xA0, 0xA1, 0xA2};
  ASSERT_TRUE(message.Build(0x13, 0x07, data));  // 13 07 A0 A1 A2
  struct Row {
    std::size_t count, offset, read;
    Bytes bytes;
  };
  const Row rows[] = {{5, 0, 5, {0x13, 0x07, 0xA0, 0xA1, 0xA2}},
                      {10, 0, 5, {0x13, 0x07, 0xA0, 0xA1, 0xA2}},
                      {2, 3, 2, {0xA1, 0xA2}},
                      {9, 4, 1, {0xA2}},
                      {1, 5, 0, {}},
                      {1, 99, 0, {}},
                      {0, 0, 0, {}}};
  for (const Row& row : rows) {
    std::array<std::uint8_t, 16> out{};
    const std::size_t n = message.Read(out.data(), row.count, row.offset);
    EXPECT_EQ(n, row.read) << row.count << "@" << row.offset;
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n)), row.bytes);
  }
  // A null destination copies nothing, and none of these reads changes the message.
  EXPECT_EQ(message.Read(nullptr, 5, 0), 0u);
  EXPECT_EQ(message.Command(), 0x13);
  EXPECT_TRUE(message.HasData());
}

// Build with an empty payload still makes two bytes, the command and the second argument.
// ReleaseStorage may be called twice and leaves a message that reads like a new one.
TEST(Message, AnEmptyOrReleasedMessageReadsNothing) {
  SendMessageBuf message;
  std::uint8_t out[4] = {};
  EXPECT_EQ(message.Read(out, 4, 0), 0u);
  EXPECT_EQ(message.Length(), 0u);
  ASSERT_TRUE(message.Build(0x01, 0, {}));
  EXPECT_EQ(message.Length(), 2u);
  message.ReleaseStorage();
  message.ReleaseStorage();  // a second release does nothing
  EXPECT_EQ(message.Length(), 0u);
  EXPECT_FALSE(message.HasData());
  EXPECT_EQ(message.Read(out, 4, 0), 0u);
}

// The two leading bytes count against kMaxMessageLength, so the payload may be at most two
// shorter. A refused Build leaves the message empty rather than keeping the earlier bytes.
TEST(Message, BuildRefusesWhatNoFrameCanCarry) {
  SendMessageBuf message;
  const Bytes fits(kMaxMessageLength - 2, 0x55);
  ASSERT_TRUE(message.Build(0x02, 1, fits));
  EXPECT_EQ(message.Length(), kMaxMessageLength);
  const Bytes tooLong(kMaxMessageLength - 1, 0x55);
  EXPECT_FALSE(message.Build(0x02, 1, tooLong));
  EXPECT_EQ(message.Length(), 0u);
}

TEST(RecMessageBuf, RefusesBytesBeyondItsCapacityInEveryForm) {
  const std::uint32_t capacities[] = {
      Hx2040Form::kSerialMessageCapacity, Hx2040Form::kUsbMessageCapacity,
      Hx110Form::kSerialMessageCapacity, Hx110Form::kUsbMessageCapacity};
  EXPECT_EQ(capacities[0], 65535u);
  EXPECT_EQ(capacities[1], 65535u);
  EXPECT_EQ(capacities[2], 1024u);
  EXPECT_EQ(capacities[3], 4102u);
  for (const std::uint32_t capacity : capacities) {
    SCOPED_TRACE(capacity);
    RecMessageBuf message(capacity);
    EXPECT_FALSE(message.HasData());
    ASSERT_TRUE(message.Append(0x10));
    EXPECT_TRUE(message.HasData());
    // After the first byte, a block of capacity - 2 leaves room for exactly one more byte. The
    // two-byte block is therefore refused whole without changing the length, and the single 0x30
    // then fills the buffer.
    const Bytes block(capacity - 2, 0x20);
    ASSERT_TRUE(message.Append(block));
    EXPECT_FALSE(message.Append(Bytes{1, 2})) << "a block that does not fit";
    EXPECT_EQ(message.Length(), capacity - 1);
    ASSERT_TRUE(message.Append(0x30));
    EXPECT_TRUE(message.Full());
    EXPECT_FALSE(message.Append(0x40));
    EXPECT_EQ(message.Length(), capacity);
    std::uint8_t last = 0;
    ASSERT_EQ(message.Read(&last, 1, capacity - 1), 1u);
    EXPECT_EQ(last, 0x30);
  }
}

// The flag is kept apart from the data bytes, so setting it does not make HasData true.
TEST(RecMessageBuf, KeepsTheFrameFlag) {
  RecMessageBuf message(8);
  message.SetFlag(1);
  EXPECT_EQ(message.Flag(), 1);
  EXPECT_TRUE(message.Append(Bytes{}));
  EXPECT_FALSE(message.HasData()) << "an empty block appends no data byte";
}

}  // namespace
}  // namespace spectrometer::link
