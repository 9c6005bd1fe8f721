/*
 * Tests ByteQueue: first-in first-out order across single and block appends, the kEmptyByte result
 * of Take on an empty queue, TakeFront's minimum and maximum rule, and a capacity that refuses a
 * whole block and counts what it refused.
 */
#include "fennick/byte_queue.hpp"

#include <gtest/gtest.h>

namespace {

using fennick::ByteQueue;

TEST(ByteQueue, KeepsOrderAndGivesFFWhenEmpty) {
  ByteQueue queue;
  EXPECT_EQ(queue.Take(), ByteQueue::kEmptyByte);
  for (std::uint8_t b : {1, 2, 3}) queue.Append(b);
  const std::uint8_t block[] = {4, 5};
  queue.AppendBlock(block);
  EXPECT_EQ(queue.Count(), 5u);
  for (std::uint8_t expected = 1; expected <= 5; ++expected) EXPECT_EQ(queue.Take(), expected);
  EXPECT_EQ(queue.Count(), 0u);
}

TEST(ByteQueue, TakeFrontTakesOnlyWhenEnoughAreQueued) {
  struct Case {
    std::size_t queued, minimum, maximum;
    bool taken;
    std::size_t got, left;
  };
  // For example, {150, 1, 64} needs at least 1 of 150 queued bytes, takes the maximum 64 and
  // leaves 86, while {4, 5, 100} takes nothing because fewer than the minimum are queued.
  const Case cases[] = {
      {4, 5, 100, false, 0, 4}, {5, 5, 100, true, 5, 0}, {150, 1, 64, true, 64, 86},
      {8, 9, 9, false, 0, 8},   {12, 9, 9, true, 9, 3},  {0, 1, 64, false, 0, 0},
  };
  for (const Case& c : cases) {
    ByteQueue queue;
    for (std::size_t i = 0; i < c.queued; ++i) queue.Append(static_cast<std::uint8_t>(i));
    // out starts with one byte, so the size check shows that TakeFront replaces its contents
    // instead of appending to them.
    std::vector<std::uint8_t> out{0xAA};
    EXPECT_EQ(queue.TakeFront(c.minimum, c.maximum, out), c.taken) << c.queued << "/" << c.minimum;
    EXPECT_EQ(queue.Count(), c.left);
    if (c.taken) {
      ASSERT_EQ(out.size(), c.got);
      for (std::size_t i = 0; i < c.got; ++i) EXPECT_EQ(out[i], i);
      if (c.left > 0) {
        EXPECT_EQ(queue.Take(), c.got);  // the head moved exactly by what was taken
      }
    }
  }
}

TEST(ByteQueue, BlockThatDoesNotFitIsDroppedWholeAndCounted) {
  ByteQueue queue(10);
  const std::uint8_t packet[4] = {1, 2, 3, 4};
  EXPECT_TRUE(queue.AppendBlock(packet));
  EXPECT_TRUE(queue.AppendBlock(packet));
  EXPECT_FALSE(queue.AppendBlock(packet));  // 12 > 10: nothing of it is kept
  EXPECT_EQ(queue.Count(), 8u);
  EXPECT_TRUE(queue.Append(9));
  EXPECT_TRUE(queue.Append(9));
  EXPECT_FALSE(queue.Append(9));
  // The count is 2 after one refused 4-byte block and one refused byte, so it counts refused
  // appends, not bytes.
  EXPECT_EQ(queue.Dropped(), 2u);
}

}  // namespace
