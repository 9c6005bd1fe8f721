// The configuration walk on hand-made replies, malformed ones included.
#include "fennick/config_walk.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
// Addresses for types 0, 1 and 2 in that order: 0x84 and 0x82 have the IN direction bit set, and
// 0x03 is an OUT address.
constexpr std::array<std::uint8_t, 3> kAddresses{0x84, 0x03, 0x82};

// A reply: configuration header with wTotalLength `total` (the real size
// when -1), interface descriptor, then `rest`.
Bytes Reply(const Bytes& rest, int total = -1) {
  // A 9-byte configuration header (type 2) and a 9-byte interface descriptor (type 4) declaring 3
  // endpoints, 18 bytes in all, with wTotalLength at bytes 2 and 3 filled in below.
  Bytes r{9, 2, 0, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 3, 0xFF, 0, 0, 0};
  r.insert(r.end(), rest.begin(), rest.end());
  // For example, Reply(three) is 18 + 21 = 39 bytes, so wTotalLength becomes 39 unless `total`
  // gives another value.
  const std::size_t t = total < 0 ? r.size() : static_cast<std::size_t>(total);
  r[2] = static_cast<std::uint8_t>(t & 0xFF);
  r[3] = static_cast<std::uint8_t>(t >> 8);
  return r;
}

// An endpoint descriptor of type 5 with bulk attributes and a little-endian wMaxPacketSize. A
// length below 7 cuts off its last bytes, and a length above 7 pads it with zeros.
Bytes Ep(std::uint8_t address, std::uint16_t packet, std::uint8_t length = 7) {
  Bytes e{length,
          5,
          address,
          2,
          static_cast<std::uint8_t>(packet & 0xFF),
          static_cast<std::uint8_t>(packet >> 8),
          0};
  e.resize(length, 0);
  return e;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

struct Case {
  const char* name;
  Bytes reply;
  bool ok;
  std::array<std::uint16_t, 3> packets;  // types 0, 1, 2
};

TEST(ConfigWalk, LearnsPacketSizesAndEndsSafelyOnMalformedDescriptors) {
  const Bytes three = Cat({Ep(0x84, 512), Ep(0x03, 256), Ep(0x82, 64)});
  // ok is false only when the reply is shorter than the 9-byte header. A wTotalLength below the
  // header still gives true with nothing learned, one beyond the reply is bounded by the reply,
  // and 18 + 7 covers just the first endpoint.
  const Case cases[] = {
      {"all three", Reply(three), true, {512, 256, 64}},
      {"missing interrupt", Reply(Cat({Ep(0x84, 64), Ep(0x03, 64)})), true, {64, 64, 0}},
      {"later duplicate overwrites", Reply(Cat({three, Ep(0x03, 32)})), true, {512, 32, 64}},
      {"foreign endpoint ignored", Reply(Cat({three, Ep(0x81, 8)})), true, {512, 256, 64}},
      {"length 0 ends the walk",
       Reply(Cat({Ep(0x84, 512), Bytes{0, 5}, Ep(0x03, 256)})),
       true,
       {512, 0, 0}},
      {"descriptor past the end",
       Reply(Cat({Ep(0x84, 512), Bytes{40, 5, 0x03, 2, 64, 0}})),
       true,
       {512, 0, 0}},
      {"short endpoint skipped",
       Reply(Cat({Ep(0x84, 512), Ep(0x03, 99, 6), Ep(0x82, 16)})),
       true,
       {512, 0, 16}},
      {"total length beyond the reply", Reply(three, 4000), true, {512, 256, 64}},
      {"total length cuts the walk", Reply(three, 18 + 7), true, {512, 0, 0}},
      {"total length below the header", Reply(three, 3), true, {0, 0, 0}},
      {"reply shorter than a header", Bytes{9, 2, 30, 0, 1, 1, 0, 0x80}, false, {0, 0, 0}},
      {"empty reply", Bytes{}, false, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    std::array<std::uint16_t, 3> packets{};
    EXPECT_EQ(fennick::WalkConfiguration(c.reply, kAddresses, packets), c.ok) << c.name;
    EXPECT_EQ(packets, c.packets) << c.name;
  }
}

TEST(ConfigWalk, ComparesBulkOutThenBulkInThenInterrupt) {
  // All three types on one address: the bulk OUT type takes it.
  std::array<std::uint16_t, 3> packets{};
  // All three types share address 0x05, and only type 1 learns its size of 40.
  ASSERT_TRUE(fennick::WalkConfiguration(Reply(Ep(0x05, 40)), {0x05, 0x05, 0x05}, packets));
  EXPECT_EQ(packets, (std::array<std::uint16_t, 3>{0, 40, 0}));
}

}  // namespace
