// The evaluation against a table of calibrations frozen from an earlier
// tree (tests/data/frozen_calibrations.txt, made by make_frozen_table):
// every answer comes back to the bit but those that fitted nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "evaluation/nerrith/nerrith_fit.hpp"
#include "evaluation/nerrith/tests/frozen_table.hpp"

namespace nerrith {
namespace {

using frozen::Answer;
using frozen::Row;

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool Same(const Answer& a, const Answer& b) {
  return a.result == b.result && SameBits(a.slope, b.slope) && SameBits(a.e0, b.e0) &&
         SameBits(a.cblank, b.cblank) && SameBits(a.quality, b.quality) && a.kept == b.kept;
}

std::string Describe(const Answer& a) {
  char text[200];
  std::snprintf(text, sizeof text, "result %d, S %a, E0 %a, cb %a, quality %a, %d points kept",
                a.result, a.slope, a.e0, a.cblank, a.quality, a.kept);
  return text;
}

std::vector<Row> Table() {
  std::vector<Row> rows = frozen::Load(NERRITH_FROZEN_TABLE);
  EXPECT_GT(rows.size(), 1000u) << "the table " << NERRITH_FROZEN_TABLE << " was not read";
  return rows;
}

// What the evaluation answers now for a row, given what it answered when
// the table was made: the same to the bit, but
// - a good result of three or more points that kept fewer than three in its
//   regression and quality sum is failed, the state as the stages left it;
// - a refinement that ended with a point left out of its quality sum (at the
//   boundary of the usable terms, where the rows' sums of the volumes and
//   the quality evaluation's told the point apart) fails, and the averaged
//   start answers as it would after any failed refinement; where the
//   refinement now stays clear of the boundary, its result keeps every point.
void ExpectAnswer(const Row& row, const Answer& now, int& changed) {
  const Answer& was = row.answer;
  int n = row.data.n;
  std::string where = row.tag + ", mode " + std::to_string(row.data.mode) + ", " +
                      std::to_string(n) + " points: was " + Describe(was) + ", now " +
                      Describe(now);
  if (!Same(now, was)) ++changed;
  if (was.result == 1 && n >= kFewestFittedPoints && was.kept < kFewestFittedPoints) {
    Answer failed = was;
    failed.result = 0;
    EXPECT_TRUE(Same(now, failed)) << where;
  } else if (row.tag == "refined-without-a-point") {
    EXPECT_FALSE(Same(now, was)) << where;
    if (now.result == 1) {
      EXPECT_EQ(now.kept, n) << where;
      return;
    }
    State replay = row.data;
    Evaluate(replay);  // prepares the state
    replay.slope = row.data.slope;
    int result = AveragedStart(replay) && KeptPoints(replay) >= kFewestFittedPoints;
    EXPECT_TRUE(Same(now, frozen::AnswerOf(replay, result))) << where;
  } else {
    EXPECT_TRUE(Same(now, was)) << where;
  }
}

TEST(FrozenTable, OnlyResultsThatKeepTooFewPointsChange) {
  std::map<std::string, int> rows, changed;
  int total = 0, totalChanged = 0;
  for (const Row& row : Table()) {
    State s = row.data;
    Answer now = frozen::AnswerOf(s, Evaluate(s));
    ++rows[row.tag], ++total;
    ExpectAnswer(row, now, changed[row.tag]);
    if (now.result == 1 && row.data.n >= kFewestFittedPoints) {
      EXPECT_GE(now.kept, kFewestFittedPoints) << row.tag;
    }
  }
  for (const auto& [tag, count] : rows) {
    std::printf("%s: %d rows, %d changed\n", tag.c_str(), count, changed[tag]);
    totalChanged += changed[tag];
  }
  std::printf("%d rows, %d changed\n", total, totalChanged);
}

}  // namespace
}  // namespace nerrith
