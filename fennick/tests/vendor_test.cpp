// Vendor requests built from the bytes of queue 3.
#include <gtest/gtest.h>

#include "fennick/tests/instrument_fixture.hpp"

namespace fennick::testing {
namespace {

using simulators::instrument::VendorPattern;

// The cases build their own model and connection per iteration.
class Vendor : public InstrumentTest {};

TEST_F(Vendor, OutRequestsNeedTheirFiveHeaderBytes) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> queued;
    bool ok;
    std::size_t left;  // bytes left in queue 3
  };
  // Five bytes are the least an OUT request takes: with four, VendorOut fails, takes nothing and
  // records no request.
  const Case cases[] = {
      {"header only: no data stage", {0x22, 0x12, 0x34, 0x56, 0x78}, true, 0},
      {"header and data", {0x22, 0x12, 0x34, 0x56, 0x78, 9, 8, 7}, true, 0},
      {"four bytes", {0x22, 0x12, 0x34, 0x56}, false, 4},
  };
  for (const Case& c : cases) {
    // A new model and connection per case, so each case sees only its own recorded request.
    auto model = Plug();
    auto connection = Connect();
    ByteQueue& queue = *connection->Queue(kPipeControlOut);
    for (std::uint8_t b : c.queued) queue.Append(b);
    EXPECT_EQ(connection->VendorOut(), c.ok) << c.name;
    EXPECT_EQ(queue.Count(), c.left) << c.name;
    const auto requests = model->VendorOuts();
    if (!c.ok) {
      EXPECT_TRUE(requests.empty()) << c.name;
      EXPECT_EQ(queue.Take(), c.queued[0]) << c.name;  // still at the head
      continue;
    }
    ASSERT_EQ(requests.size(), 1u) << c.name;
    EXPECT_EQ(requests[0].request, 0x22);
    EXPECT_EQ(requests[0].value, 0x1234);
    EXPECT_EQ(requests[0].index, 0x5678);
    // The data stage is whatever follows the five header bytes; in the header-only case it is
    // empty.
    EXPECT_EQ(requests[0].data, std::vector<std::uint8_t>(c.queued.begin() + 5, c.queued.end()))
        << c.name;
  }
}

TEST_F(Vendor, OutDataBeyondAControlTransferFailsAndIsTaken) {
  auto model = Plug();
  auto connection = Connect();
  ByteQueue& queue = *connection->Queue(kPipeControlOut);
  Put(queue, {1, 0, 0, 0, 0});
  // 5 header bytes plus 0x10000 data bytes, one more than a control transfer carries.
  for (std::size_t i = 0; i < kMaxControlData + 1; ++i) queue.Append(0);
  // VendorOut takes the whole queue before checking the data size, so the refused bytes are gone
  // and no request reaches the model.
  EXPECT_FALSE(connection->VendorOut());
  EXPECT_EQ(queue.Count(), 0u);
  EXPECT_TRUE(model->VendorOuts().empty());
}

TEST_F(Vendor, InRequestsAnswerIntoQueueFour) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> queued;  // queue 3
    std::size_t limit;                 // the model answers at most this many bytes
    bool ok;
    std::size_t answered;  // bytes in queue 4
    std::size_t left;      // bytes left in queue 3
  };
  // Bytes 5 to 8 hold the length, high byte first. 0x0000FFFF = 65535 is accepted, while
  // 0x00010000 = 65536 and 0xFFFFFFFF are refused after the nine header bytes were taken.
  const Case cases[] = {
      {"full answer", {0x31, 0x01, 0x02, 0x03, 0x04, 0, 0, 0, 10}, 0xFFFF, true, 10, 0},
      {"short answer", {0x31, 0x01, 0x02, 0x03, 0x04, 0, 0, 0, 10}, 3, true, 3, 0},
      {"largest length", {0x31, 0x01, 0x02, 0x03, 0x04, 0, 0, 0xFF, 0xFF}, 0xFFFF, true, 0xFFFF, 0},
      {"length 0", {0x31, 0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0}, 0xFFFF, true, 0, 0},
      {"next request stays", {0x31, 0x01, 0x02, 0x03, 0x04, 0, 0, 0, 2, 0x77}, 0xFFFF, true, 2, 1},
      {"eight bytes", {0x31, 0x01, 0x02, 0x03, 0x04, 0, 0, 0}, 0xFFFF, false, 0, 8},
      {"length 65536", {0x31, 0x01, 0x02, 0x03, 0x04, 0, 1, 0, 0}, 0xFFFF, false, 0, 0},
      {"length 4 GiB - 1",
       {0x31, 0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0xFF, 0xFF},
       0xFFFF,
       false,
       0,
       0},
  };
  for (const Case& c : cases) {
    auto model = Plug();
    model->vendorInLimit = c.limit;
    auto connection = Connect();
    ByteQueue& queue = *connection->Queue(kPipeControlOut);
    for (std::uint8_t b : c.queued) queue.Append(b);
    EXPECT_EQ(connection->VendorIn(), c.ok) << c.name;
    EXPECT_EQ(queue.Count(), c.left) << c.name;
    // The head check applies only where the failed call left bytes behind, which is the eight-byte
    // case.
    if (!c.ok && c.left > 0) {
      EXPECT_EQ(queue.Take(), c.queued[0]) << c.name;
    }
    const auto answer = TakeAll(*connection->Queue(kPipeControlIn));
    ASSERT_EQ(answer.size(), c.answered) << c.name;
    for (std::size_t i = 0; i < answer.size(); ++i) {
      // Each answer byte must match the model's pattern for request 0x31, wValue 0x0102 and wIndex
      // 0x0304 at its position, for short and 65535-byte answers alike.
      ASSERT_EQ(answer[i], VendorPattern(0x31, 0x0102, 0x0304, i)) << c.name << " at " << i;
    }
  }
}

}  // namespace
}  // namespace fennick::testing
