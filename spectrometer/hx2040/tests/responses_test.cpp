// The error-code map and the response collector.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "spectrometer/hx2040/engine/protocol.hpp"
#include "spectrometer/hx2040/engine/responses.hpp"

namespace spectrometer::hx2040 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The check covers every code from 0 to 35 and also 255; any code without an entry of its own,
// such as 0, 13 or 15 to 31, must give -15.
TEST(DeviceErrorMap, EveryCodeMapsAsDocumented) {
  std::array<int, 256> expected{};
  expected.fill(-15);
  const std::pair<int, int> mapped[] = {
      {1, -1},  {2, -7},   {3, -16},  {4, -16},  {5, -5},   {6, -10},   {7, -11},   {8, -2},
      {9, -12}, {10, -14}, {11, -17}, {12, -21}, {14, -13}, {32, -100}, {33, -101}, {34, -102}};
  for (const auto& [code, result] : mapped) expected[code] = result;
  for (int code = 0; code <= 35; ++code) {
    EXPECT_EQ(MapDeviceError(static_cast<std::uint8_t>(code)), expected[code]) << "code " << code;
  }
  EXPECT_EQ(MapDeviceError(255), -15);
}

struct CollectCase {
  const char* name;
  std::vector<Bytes> messages;
  // The count the caller expects; the payload that can be copied is this count minus the 2 leading
  // bytes of the first message.
  std::uint32_t expectedCount;
  std::size_t capacity;
  int result;
  Bytes copied;
};

// A response's id is the pending request's id plus kResponseIdOffset.
constexpr std::uint8_t kPending = REC_GET_FILE;
constexpr std::uint8_t kExpectedId = kPending + kResponseIdOffset;

// First case: the id and the 7 are skipped, and 7 - 2 = 5 bytes, a to e, are copied from across
// the messages, leaving f and g behind.
TEST(ResponseCollector, CopiesMapsOrRefusesAsTheFirstIdSays) {
  const std::vector<CollectCase> cases = {
      {"matching id over three messages, bounded by expected - 2",
       {{kExpectedId, 7, 'a', 'b', 'c'}, {'d', 'e'}, {'f', 'g'}},
       7,
       16,
       0,
       {'a', 'b', 'c', 'd', 'e'}},
      {"bounded by the caller's buffer",
       {{kExpectedId, 7, 'a', 'b', 'c'}, {'d', 'e'}},
       7,
       4,
       0,
       {'a', 'b', 'c', 'd'}},
      {"fewer bytes than expected", {{kExpectedId, 7, 'a'}, {'b'}}, 50, 16, 0, {'a', 'b'}},
      {"no buffer", {{kExpectedId, 7, 'a'}}, 3, 0, 0, {}},
      {"error response", {{kErrorResponseId, 7, 14}}, 7, 16, -13, {}},
      {"error response with code 13", {{kErrorResponseId, 7, 13}}, 7, 16, -15, {}},
      {"error response after an incomplete reception", {{kErrorResponseId, 7, 1}}, 0, 0, -1, {}},
      {"error response without its code byte", {{kErrorResponseId, 7}}, 7, 16, -15, {}},
      {"another id", {{kExpectedId + 1, 7, 'a'}}, 7, 16, -16, {}},
      {"expected count 0", {{kExpectedId, 7, 'a'}}, 0, 16, -16, {}},
      {"no message", {}, 7, 16, -16, {}},
      {"an empty first message", {{}}, 7, 16, -16, {}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    std::vector<std::unique_ptr<link::RecMessageBuf>> owned;
    std::vector<const link::Message*> messages;
    for (const Bytes& bytes : row.messages) {
      // Each case's message goes into its own buffer that holds 1024 bytes, and the buffers stay
      // owned here while CollectResponse sees plain pointers to them.
      owned.push_back(std::make_unique<link::RecMessageBuf>(1024));
      ASSERT_TRUE(owned.back()->Append(bytes));
      messages.push_back(owned.back().get());
    }
    // The caller's buffer lies inside a larger one whose rest must stay.
    constexpr std::uint8_t kGuard = 0xEE;
    // Eight guard bytes follow the span handed to CollectResponse; any write past capacity changes
    // one of them and fails the loop at 294.
    Bytes memory(row.capacity + 8, kGuard);
    const CollectResult got = CollectResponse(messages, kExpectedId, row.expectedCount,
                                              std::span(memory.data(), row.capacity));
    EXPECT_EQ(got.result, row.result);
    ASSERT_EQ(got.copied, row.copied.size());
    EXPECT_EQ(Bytes(memory.begin(), memory.begin() + static_cast<std::ptrdiff_t>(got.copied)),
              row.copied);
    for (std::size_t i = row.capacity; i < memory.size(); ++i) ASSERT_EQ(memory[i], kGuard) << i;
  }
}

}  // namespace
}  // namespace spectrometer::hx2040
