// The evaluation against a table of calibrations frozen from an earlier
// tree (tests/data/frozen_calibrations.txt, made by make_frozen_table):
// every answer comes back to the bit but those that fitted nothing, and a
// calibration with a blank standard is fitted over every point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "evaluation/nerrith/mathext.hpp"
#include "evaluation/nerrith/nerrith_fit.hpp"
#include "evaluation/nerrith/tests/calibration_source.hpp"
#include "evaluation/nerrith/tests/frozen_table.hpp"
#include "evaluation/nerrith/tests/least_squares_oracle.hpp"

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

// Where a calibration with a blank standard ended, against the optimum of
// its sum of squares over every point.
struct BlankShares {
  int rows = 0, changed = 0, clear = 0, atOptimum = 0, failed = 0;
};

// The least-squares optimum of a direct calibration with a blank standard,
// searched from far below the blank terms its potential could ask for to
// far above the top standard.
oracle::Optimum BlankOptimum(const State& data) {
  oracle::Model m(data);
  oracle::Real top = *std::max_element(m.c.begin(), m.c.end());
  return oracle::OptimumBetween(m, top * 1e-24L, top * 1e4L, 5600, 1);
}

// A row with a blank standard: a good answer fits every point, at the
// optimum where the data have a clear one (an interior minimum whose term
// has a standard error below itself at 1 mV of noise); a failed answer is
// allowed only where they have none.
void ExpectBlankAnswer(const Row& row, const Answer& now, const State& after, BlankShares& g) {
  int n = row.data.n;
  oracle::Model m(row.data);
  oracle::Optimum o = BlankOptimum(row.data);
  bool clear = o.interior && o.seTerm < o.fit.cb;
  oracle::Real rounded =
      oracle::SquaresAt(m, ToSingle(o.fit.e0), ToSingle(o.fit.slope), ToSingle(o.fit.cb));
  oracle::Real limit = std::max(o.fit.quality, rounded) * (1 + 1e-3L) + 1e-9L;
  bool atOptimum = now.result == 1 && now.kept == n &&
                   oracle::SquaresAt(m, after.e0, after.slope, after.cblank) <= limit;
  ++g.rows, g.clear += clear, g.atOptimum += clear && atOptimum, g.failed += now.result == 0;
  std::string where = row.tag + ", " + std::to_string(n) + " points: now " + Describe(now) +
                      ", optimum cb " + std::to_string(double(o.fit.cb));
  if (now.result == 1) {
    EXPECT_EQ(now.kept, n) << where;
  }
  if (clear) {
    EXPECT_TRUE(atOptimum) << where;
  }
}

// What the evaluation answers now for a row without a blank standard, given
// what it answered when the table was made: the same to the bit, but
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

TEST(FrozenTable, OnlyResultsThatKeepTooFewPointsOrLeaveABlankOutChange) {
  std::map<std::string, int> rows, changed;
  int total = 0, totalChanged = 0;
  BlankShares blanks;
  for (const Row& row : Table()) {
    State s = row.data;
    Answer now = frozen::AnswerOf(s, Evaluate(s));
    ++rows[row.tag], ++total;
    if (HasBlankStandard(row.data)) {
      changed[row.tag] += !Same(now, row.answer);
      blanks.changed += !Same(now, row.answer);
      ExpectBlankAnswer(row, now, s, blanks);
      continue;
    }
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
  std::printf(
      "%d rows with a blank standard, %d changed: %d with a clear optimum, %d of them at it; "
      "%d failed\n",
      blanks.rows, blanks.changed, blanks.clear, blanks.atOptimum, blanks.failed);
  EXPECT_GT(blanks.clear, 0);
}

// Calibrations without a blank standard, hostile ones among them, answer
// to the bit what the tree before the blank's bracket was kept within the
// float range answered (tests/data/answers_without_blank.txt, written by
// make_frozen_table --digests).
TEST(FrozenDigests, CalibrationsWithoutABlankAnswerAsBefore) {
  std::FILE* file = std::fopen(NERRITH_FROZEN_DIGESTS, "r");
  ASSERT_NE(file, nullptr) << NERRITH_FROZEN_DIGESTS;
  std::vector<uint64_t> digests;
  char line[256];
  while (std::fgets(line, sizeof line, file) != nullptr)
    if (line[0] != '#') digests.push_back(std::strtoull(line, nullptr, 16));
  std::fclose(file);
  ASSERT_GT(digests.size(), 1000u);
  frozen::Random r(frozen::kWithoutBlankSeed);
  int good[5] = {}, count[5] = {}, differ = 0;
  for (std::size_t k = 0; k < digests.size(); ++k) {
    State s = frozen::CalibrationWithoutBlank(r);
    ASSERT_FALSE(HasBlankStandard(s));
    State data = s;
    int result = Evaluate(s);
    ++count[data.mode], good[data.mode] += result;
    if (frozen::Digest(frozen::AnswerOf(s, result)) != digests[k] && ++differ <= 10)
      ADD_FAILURE() << "calibration " << k << ": "
                    << frozen::Format({"now", data, frozen::AnswerOf(s, result)});
  }
  EXPECT_EQ(differ, 0);
  for (int mode = 0; mode < 5; ++mode)
    std::printf("mode %d: %d calibrations, %d good\n", mode, count[mode], good[mode]);
}

}  // namespace
}  // namespace nerrith
