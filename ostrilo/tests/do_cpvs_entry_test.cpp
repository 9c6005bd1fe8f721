// Method 3 through the exported DoEval and DoSmooth with sweep boundaries in
// any order.  A boundary below the last one kept is skipped, so every call
// gives what the same call gives with the skipped boundaries left out (but
// for one debug line with their number), and the pieces follow each other
// along the curve: the spike list stays within the curve's length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cwchar>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "ostrilo/interface/ostrilo.hpp"
#include "ostrilo/tests/method3_case.hpp"
#include "ostrilo/tests/random_cases.hpp"
#include "ostrilo/tests/result_text.hpp"

namespace ostrilo {
namespace {

using testing::ResultText;
using testing::method3_case::Step;
using testing::random_cases::Random;

const wchar_t kSkipLine[] = L"Sweep boundaries out of order skipped: ";
const int kDebugOff = 0, kDebugOn = 1;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// One Gaussian in the middle with 1 % noise and a spike every 997 points.
std::vector<double> Scan(int n) {
  Random r(static_cast<std::uint64_t>(n));
  std::vector<double> y(n);
  for (int i = 0; i < n; ++i) {
    double u = (i - 0.5 * n) / (0.05 * n);
    y[i] = 0.2 + std::exp(-0.5 * u * u) + 0.01 * r.Between(-1, 1);
    if (i % 997 == 500) y[i] += 0.5;
  }
  return y;
}

// The kinds of boundary lists, in positions on the curve (1 .. n; anything
// else is no position).
enum class Kind { kUnordered, kDescending, kRepeated, kMixed };

std::vector<double> Positions(Kind kind, int count, int n) {
  Random r(static_cast<std::uint64_t>(count) * 31 + static_cast<std::uint64_t>(kind));
  std::vector<double> p;
  switch (kind) {
    case Kind::kUnordered:
      for (int k = 0; k < count; ++k) p.push_back(r.Int(1, n));
      break;
    case Kind::kDescending:
      for (int k = 0; k < count; ++k) p.push_back(n - (n - 1) * double(k) / count);
      break;
    case Kind::kRepeated:
      // Ascending values, each up to three times, and now and then one that
      // came before.
      for (int k = 0; static_cast<int>(p.size()) < count; ++k) {
        double at = 11 + (n - 12) * double(k) * 2 / count;
        for (int times = r.Int(1, 3); times > 0; --times) p.push_back(at);
        if (k % 7 == 6) p.push_back(p[p.size() / 2]);
      }
      p.resize(count);
      break;
    case Kind::kMixed:
      // A first boundary that is dropped, ascending runs that fall back, and
      // values that are no positions.
      p.push_back(5);
      for (int k = 1; k < count; ++k) {
        double at = (n - 1) * double(k) / count + 1;
        if (k % 5 == 0) at = r.Int(1, n);
        if (k % 11 == 0) at = r.Chance(0.5) ? -double(r.Int(1, n)) : double(n + r.Int(1, n));
        if (k % 13 == 0) at = k % 2 ? kNaN : -kInf;
        p.push_back(at);
      }
      break;
  }
  for (double& at : p)
    if (std::isfinite(at)) at = std::floor(at);
  return p;
}

// The axis distances of the positions: half a step past each, so that the
// engine's step gives the same position whatever its rounding.
std::vector<double> Distances(const std::vector<double>& positions, int n) {
  std::vector<double> y2;
  for (double p : positions) y2.push_back((p + 0.5) * Step(n));
  return y2;
}

// The distances without the boundaries that fall below an earlier one
// (among the positions on the curve, after a first one of 10 or less),
// and how many there were.
std::vector<double> WithoutFallingBack(const std::vector<double>& positions, int n, int& skipped) {
  std::vector<double> kept;
  bool first = true;
  double highest = 1;
  skipped = 0;
  for (double p : positions) {
    bool onCurve = std::isfinite(p) && p >= 1 && p <= n;
    if (onCurve && first) {
      first = false;
      if (p <= 10) {
        kept.push_back(p);
        continue;
      }
    }
    if (onCurve && p < highest) {
      ++skipped;
      continue;
    }
    if (onCurve) highest = p;
    kept.push_back(p);
  }
  return kept;
}

struct Row {
  const char* name;
  Kind kind;
  int boundaries;
  int n;
};

void PrintTo(const Row& row, std::ostream* os) {
  *os << row.name << ", " << row.boundaries << " boundaries on " << row.n << " points";
}

// The call's text (debug lines of the skip left out), its skip lines and
// its spike count.
struct Call {
  std::string text;
  std::vector<std::wstring> skipLines;
  int spikes = 0;
};

template <class Result>
void Collect(Result* r, Call& call) {
  ASSERT_NE(r, nullptr);
  ResultText text(kSkipLine);
  if constexpr (std::is_same_v<Result, DoEvalResult>)
    text.Eval(*r);
  else
    text.Smooth(*r);
  call.text = text.Str();
  for (int i = 0; i < r->GetDebugNumber(); ++i)
    if (std::wstring_view(r->GetDebug()[i]).rfind(kSkipLine, 0) == 0)
      call.skipLines.push_back(r->GetDebug()[i]);
  call.spikes = r->GetSpikesNumber();
}

// The call of `r` collected; `r` is freed.
template <class Result>
Call Collected(Result* r) {
  Call call;
  Collect(r, call);
  if constexpr (std::is_same_v<Result, DoEvalResult>)
    FreeDoEvalResult(&r);
  else
    FreeDoSmoothResult(&r);
  return call;
}

Call Evaluate(const std::vector<double>& y, const std::vector<double>& y2, int debug) {
  return Collected(testing::method3_case::EvalZinc(y, y2, debug));
}

Call Smooth(const std::vector<double>& y, const std::vector<double>& y2, int debug) {
  return Collected(testing::method3_case::Smooth(y, y2, debug));
}

// The first line in which two texts differ, for the failure message.
std::string FirstDifference(const std::string& a, const std::string& b) {
  auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  size_t from = a.rfind('\n', static_cast<size_t>(at.first - a.begin()));
  from = from == std::string::npos ? 0 : from + 1;
  return a.substr(from, a.find('\n', from) - from) + " | " +
         b.substr(from, b.find('\n', from) - from);
}

double SkippedNumber(const std::wstring& line) {
  return std::wcstod(line.c_str() + std::wcslen(kSkipLine), nullptr);
}

class SweepBoundaries : public ::testing::TestWithParam<Row> {};

TEST_P(SweepBoundaries, OutOfOrderOnesAreSkipped) {
  const Row& row = GetParam();
  const std::vector<double> y = Scan(row.n);
  const std::vector<double> positions = Positions(row.kind, row.boundaries, row.n);
  int skipped = 0;
  const std::vector<double> kept = WithoutFallingBack(positions, row.n, skipped);
  ASSERT_GT(skipped, 0) << "the list is in order";
  const std::vector<double> all = Distances(positions, row.n), some = Distances(kept, row.n);
  for (auto entry : {&Evaluate, &Smooth}) {
    for (int debug : {kDebugOff, kDebugOn}) {
      SCOPED_TRACE((entry == &Evaluate ? "DoEval" : "DoSmooth") + std::string(", debug ") +
                   std::to_string(debug));
      Call full = entry(y, all, debug), reduced = entry(y, some, debug);
      EXPECT_TRUE(full.text == reduced.text) << FirstDifference(full.text, reduced.text);
      EXPECT_LE(full.spikes, row.n);
      EXPECT_TRUE(reduced.skipLines.empty());
      if (debug == kDebugOff) {
        EXPECT_TRUE(full.skipLines.empty());
      } else {
        ASSERT_EQ(full.skipLines.size(), 1u);
        EXPECT_EQ(SkippedNumber(full.skipLines[0]), skipped);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Lists, SweepBoundaries,
                         ::testing::Values(Row{"unordered", Kind::kUnordered, 3, 1000},
                                           Row{"unordered", Kind::kUnordered, 2000, 20000},
                                           Row{"descending", Kind::kDescending, 4, 1000},
                                           Row{"descending", Kind::kDescending, 1000, 10000},
                                           Row{"repeated", Kind::kRepeated, 300, 5000},
                                           Row{"mixed", Kind::kMixed, 60, 1000},
                                           Row{"mixed", Kind::kMixed, 3000, 20000}));

}  // namespace
}  // namespace ostrilo
