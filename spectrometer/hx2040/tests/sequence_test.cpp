// The library-wide sequence counter.  This binary builds nothing before the
// first test, so the counter starts as it does when the library is loaded.
#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

#include "spectrometer/hx2040/engine/commands.hpp"

namespace spectrometer::hx2040 {
namespace {

TEST(LibrarySequence, StartsAtZeroAndWrapsAfter255) {
  SendMessageBuf message;
  for (int n = 1; n <= 256; ++n) {
    ASSERT_TRUE(BuildPlain(message, REC_GET_IDENT));
    ASSERT_EQ(message.Bytes()[1], n - 1) << "message " << n;
  }
  EXPECT_EQ(message.Bytes()[1], 255);  // the 256th message
  ASSERT_TRUE(BuildPlain(message, REC_GET_IDENT));
  EXPECT_EQ(message.Bytes()[1], 0);
}

TEST(LibrarySequence, TwoDevicesInterleaveOnOneCounter) {
  SendMessageBuf first;
  SendMessageBuf second;
  ASSERT_TRUE(BuildPlain(first, REC_STOP_MEAS));
  const std::uint8_t start = first.Bytes()[1];
  ASSERT_TRUE(BuildByte(second, REC_GET_DIG_IN, 1));
  ASSERT_TRUE(BuildPlain(first, REC_GET_RESET_REASON));
  ASSERT_TRUE(BuildPlain(second, REC_ACK));
  EXPECT_EQ(first.Bytes()[1], static_cast<std::uint8_t>(start + 2));
  EXPECT_EQ(second.Bytes()[1], static_cast<std::uint8_t>(start + 3));
}

TEST(LibrarySequence, ThreadsBuildingAtOnceTakeEveryNumberEquallyOften) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 64;  // each thread builds kRounds x 256 messages
  std::array<std::array<int, 256>, kThreads> seen{};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&seen, t] {
      SendMessageBuf message;
      for (int i = 0; i < kRounds * 256; ++i) {
        if (BuildPlain(message, REC_ACK)) ++seen[t][message.Bytes()[1]];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Every take returned a distinct step of the counter: each of the 256
  // values was handed out exactly kThreads x kRounds times.
  for (int value = 0; value < 256; ++value) {
    int total = 0;
    for (int t = 0; t < kThreads; ++t) total += seen[t][value];
    EXPECT_EQ(total, kThreads * kRounds) << "value " << value;
  }
}

}  // namespace
}  // namespace spectrometer::hx2040
