// The user buffer table: storing points, refusing points outside the table,
// and staying whole under concurrent writers and readers.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <thread>
#include <vector>

#include "evaluation/tamsel/recognition.hpp"
#include "evaluation/tamsel/user_buffers.hpp"

namespace tamsel {
namespace {

TEST(UserBufferTable, StoresPointsNarrowedToSinglePrecision) {
  UserBufferTable table;
  EXPECT_EQ(table.Snapshot(), UserCurves{});
  EXPECT_TRUE(table.Set(0, 0, 4.01));
  EXPECT_TRUE(table.Set(8, 19, 9.5));
  const UserCurves curves = table.Snapshot();
  EXPECT_EQ(curves[0][0], 4.01f);
  EXPECT_EQ(curves[8][19], 9.5f);
}

TEST(UserBufferTable, IgnoresPointsOutsideTheTable) {
  UserBufferTable table;
  table.Set(4, 7, 7.0);
  const UserCurves before = table.Snapshot();
  const int outside[][2] = {{-1, 0},      {9, 0},       {0, -1},           {0, 20},
                            {INT_MIN, 0}, {0, INT_MAX}, {INT_MAX, INT_MIN}};
  for (const auto& point : outside)
    EXPECT_FALSE(table.Set(point[0], point[1], 5.0)) << point[0] << ", " << point[1];
  EXPECT_EQ(table.Snapshot(), before);
}

// Writers rewrite whole curves round after round, point 0 to 19 with the
// round's number; a reader's snapshot of a curve must then read r..r then
// r-1..r-1, never go back between snapshots, and the end state is complete.
TEST(UserBufferTable, ConcurrentWritersAndReadersSeeAWholeTable) {
  UserBufferTable table;
  constexpr int kWriters = 3;
  constexpr int kRounds = 300;
  std::atomic<bool> writing{true};
  std::atomic<int> faults{0};

  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w)
    threads.emplace_back([&table, w] {
      for (int round = 1; round <= kRounds; ++round)
        for (int buffer = w; buffer < kUserBufferCount; buffer += kWriters)
          for (int k = 0; k < kPointCount; ++k) table.Set(buffer, k, round);
    });
  for (int r = 0; r < 2; ++r)
    threads.emplace_back([&] {
      UserCurves last{};
      while (writing.load()) {
        const UserCurves now = table.Snapshot();
        for (int b = 0; b < kUserBufferCount; ++b)
          for (int k = 0; k < kPointCount; ++k) {
            const float v = now[b][k];
            if (v < last[b][k] || (k > 0 && (v > now[b][k - 1] || v < now[b][k - 1] - 1.0f)))
              faults.fetch_add(1);
          }
        last = now;
        RecogniseBuffer(9, 0.0, 25.0, table);
      }
    });
  for (int w = 0; w < kWriters; ++w) threads[static_cast<std::size_t>(w)].join();
  writing.store(false);
  for (std::size_t t = kWriters; t < threads.size(); ++t) threads[t].join();

  EXPECT_EQ(faults.load(), 0);
  const UserCurves end = table.Snapshot();
  for (int b = 0; b < kUserBufferCount; ++b)
    for (int k = 0; k < kPointCount; ++k) EXPECT_EQ(end[b][k], static_cast<float>(kRounds));
}

}  // namespace
}  // namespace tamsel
