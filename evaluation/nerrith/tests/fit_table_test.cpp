// The evaluation against a table of calibrations frozen from an earlier
// tree (tests/data/frozen_calibrations.txt, made by make_frozen_table): each
// row's answer comes back to the bit.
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

TEST(FrozenTable, EveryAnswerComesBackToTheBit) {
  std::map<std::string, int> rows, changed;
  for (const Row& row : Table()) {
    State s = row.data;
    Answer now = frozen::AnswerOf(s, Evaluate(s));
    ++rows[row.tag];
    if (Same(now, row.answer)) continue;
    ++changed[row.tag];
    ADD_FAILURE() << row.tag << ", mode " << row.data.mode << ", " << row.data.n
                  << " points: was " << Describe(row.answer) << ", now " << Describe(now);
  }
  for (const auto& [tag, count] : rows)
    std::printf("%s: %d rows, %d changed\n", tag.c_str(), count, changed[tag]);
}

}  // namespace
}  // namespace nerrith
