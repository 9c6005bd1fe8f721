#include "ostrilo/peaks/limit_check_valleys.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "ostrilo/core/basic_string.hpp"
#include "ostrilo/core/tolerant.hpp"
#include "ostrilo/peaks/limit_check_support.hpp"
#include "ostrilo/tests/limit_check_fixtures.hpp"
#include "ostrilo/tests/thrown_text.hpp"

namespace ostrilo {
namespace {

using testing::ExpectSameFeet;
using testing::LimitPeak;

// A curve and its derivative with one peak; `mirrored` turns both around
// (point x becomes n + 1 - x, the derivative changes its sign), so that
// every front case is also a rear case.
struct Scene {
  std::vector<double> y, d;
  Result peak;

  int N() const { return static_cast<int>(y.size()); }
  Scene Mirrored() const {
    Scene m;
    int n = N();
    m.y.assign(y.rbegin(), y.rend());
    for (auto it = d.rbegin(); it != d.rend(); ++it) m.d.push_back(-*it);
    m.peak = peak;
    m.peak.peakXCoarse = n + 1 - peak.peakXCoarse;
    m.peak.limitXFrontCoarse = n + 1 - peak.limitXRearCoarse;
    m.peak.limitXRearCoarse = n + 1 - peak.limitXFrontCoarse;
    m.peak.inflexionXFrontCoarse = n + 1 - peak.inflexionXRearCoarse;
    m.peak.inflexionXRearCoarse = n + 1 - peak.inflexionXFrontCoarse;
    return m;
  }
};

struct Feet {
  double front, rear;
};

// Runs the pass on one peak; answers its feet (NaN, NaN when removed).
Feet RunOne(const Scene& s, DebugList& lines) {
  PeakList in{s.peak};
  PeakList out;
  CheckLimitPoints1(Curve(s.d), Curve(s.y), in, true, out, lines);
  ExpectSameFeet(in, PeakList{s.peak});  // the input list stays as it was
  if (out.Count() == 0) return {NAN, NAN};
  return {out[1].limitXFrontCoarse, out[1].limitXRearCoarse};
}

// The valley example: the front flank runs down to a valley at 30, left of
// it the curve rises again, convex at 30, 29 and 28 but not at 27.  The
// peak is at 40, the rear flank falls to a flat end.
Scene ValleyScene(double front) {
  Scene s;
  s.y.assign(60, 0.0);
  auto y = [&](int x) -> double& { return s.y[x - 1]; };
  for (int x = 1; x <= 26; ++x) y(x) = 8 + 2 * (26 - x);
  y(27) = 6, y(28) = 3, y(29) = 1, y(30) = 0;
  for (int i = 1; i <= 10; ++i) y(30 + i) = i * i;
  for (int i = 1; i <= 10; ++i) y(40 + i) = 100 - i * i;
  s.d.assign(60, 0.0);
  s.peak = LimitPeak(L"P", 40, front, 55);
  return s;
}

TEST(CheckLimitPoints1, FrontFootBeyondAValleyMovesTwoPointsInsideTheClimb) {
  struct Case {
    double front, expected;
  } cases[] = {
      {20, 29},    // the example: v stops at 27, the foot becomes 29
      {26.5, 29},  // v = 27 still lies beyond the foot
      {27, 27},    // the walk stops on the foot itself: no change
      {28, 28},    // the foot lies inside the climb
      {31, 31},    // no valley between the maximum and the foot
  };
  for (bool mirrored : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "front " << c.front << " mirrored " << mirrored);
      Scene s = ValleyScene(c.front);
      DebugList lines;
      if (!mirrored) {
        Feet f = RunOne(s, lines);
        EXPECT_EQ(f.front, c.expected);
        EXPECT_EQ(f.rear, 55);
      } else {
        Feet f = RunOne(s.Mirrored(), lines);
        EXPECT_EQ(f.front, 61 - 55);
        EXPECT_EQ(f.rear, 61 - c.expected);
      }
      bool moved = c.expected != c.front;
      ASSERT_EQ(lines.Count(), moved ? 1 : 0);
      if (moved) {
        const wchar_t* format = mirrored ? L"CheckLimitPoints: rear limit changed to: %s"
                                         : L"CheckLimitPoints: front limit changed to: %s";
        EXPECT_EQ(lines.Lines()[0],
                  FormatDebugLine(format, {mirrored ? 61 - c.expected : c.expected}));
      }
    }
  }
}

// A rising flank between the feet 10 and 24 (a shoulder); the derivative
// has a dip at 12 left of the front inflexion point and a hump at 22 right
// of the rear one.
Scene ShoulderScene(int inflexionFront, int inflexionRear) {
  Scene s;
  for (int x = 1; x <= 30; ++x) s.y.push_back(x);
  s.d.assign(30, 10.0);
  const double front[] = {6, 5, 3, 1, 2, 4, 7, 9, 10};  // points 9 .. 17
  for (int i = 0; i < 9; ++i) s.d[8 + i] = front[i];
  const double rear[] = {8, 6, 3, 1, 2, 0, 0, 0};  // points 18 .. 25
  for (int i = 0; i < 8; ++i) s.d[17 + i] = rear[i];
  s.peak = LimitPeak(L"Cd", 17, 10, 24);
  s.peak.inflexionXFrontCoarse = inflexionFront;
  s.peak.inflexionXRearCoarse = inflexionRear;
  return s;
}

TEST(CheckLimitPoints1, ShoulderFeetMoveToTheFlatteningOfTheDerivative) {
  struct Case {
    int inflexionFront, inflexionRear;
    double front, rear;
  } cases[] = {
      // Dip at 12: back towards 16 while the differences grow (1, 2, 3),
      // stopping at 15; hump at 22: one point inside, at 21.
      {16, 18, 15, 21},
      // Inflexion point left of the front foot: the foot becomes it.
      {9, 18, 9, 21},
      // The walks reach the feet without an extremum: the feet stay.
      {11, 23, 10, 24},
  };
  for (bool mirrored : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.inflexionFront << " mirrored " << mirrored);
      Scene s = ShoulderScene(c.inflexionFront, c.inflexionRear);
      DebugList lines;
      Feet f = RunOne(mirrored ? s.Mirrored() : s, lines);
      if (!mirrored) {
        EXPECT_EQ(f.front, c.front);
        EXPECT_EQ(f.rear, c.rear);
      } else {
        EXPECT_EQ(f.front, 31 - c.rear);
        EXPECT_EQ(f.rear, 31 - c.front);
      }
      ASSERT_GE(lines.Count(), 1);
      EXPECT_EQ(lines.Lines()[0],
                FormatDebugLine(L"Shoulder seen at: %s", {mirrored ? 21.0 : 24.0}));
    }
  }
  // The debug line of a moved foot: name, text and both positions.
  DebugList lines;
  RunOne(ShoulderScene(16, 23), lines);
  ASSERT_EQ(lines.Count(), 2);
  EXPECT_EQ(lines.Lines()[1], L"Cd foot left changed from/to: {" + FormatNumber(10) + L", " +
                                  FormatNumber(15) + L"}");
}

TEST(CheckLimitPoints1, PeaksNarrowerThanFivePointsAreRemoved) {
  std::vector<double> y(60, 0.0);
  for (int x = 1; x <= 60; ++x)
    y[x - 1] = std::max(0, 10 - std::abs(x - 20)) + std::max(0, 10 - std::abs(x - 45));
  Curve d(std::vector<double>(60, 0.0));
  struct Case {
    double front, rear;
    bool kept;
  } cases[] = {{17.5, 22.5, true}, {18, 22, false}, {18, 23, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.front);
    PeakList in{LimitPeak(L"A", 20, c.front, c.rear), LimitPeak(L"B", 45, 40, 50)};
    PeakList out;
    DebugList lines;
    CheckLimitPoints1(d, Curve(y), in, true, out, lines);
    PeakList expected = c.kept ? in : PeakList{in[2]};
    ExpectSameFeet(out, expected);
    if (c.kept) {
      EXPECT_EQ(lines.Count(), 0);
    } else {
      ASSERT_EQ(lines.Count(), 1);
      EXPECT_EQ(lines.Lines()[0], L"Peak too narrow, eliminated: A");
    }
  }
}

TEST(CheckLimitPoints1, EmptyAndAbsentLists) {
  Curve y(std::vector<double>(10, 1.0));
  PeakList out = PeakList::Absent();
  DebugList lines;
  CheckLimitPoints1(y, y, PeakList(), true, out, lines);
  EXPECT_EQ(out.Count(), 0);
  EXPECT_EQ(
      testing::ThrownText([&] { CheckLimitPoints1(y, y, PeakList::Absent(), true, out, lines); }),
      "COneBasedArray::Count() invalid pointer");
  // A foot left of the curve throws instead of reading the curve's other end.
  PeakList left{LimitPeak(L"A", 3, -2, 8)};
  EXPECT_EQ(testing::ThrownText([&] { CheckLimitPoints1(y, y, left, false, out, lines); }),
            "Index out of range. Make sure that you pass a one based index!");
}

// The walk of the valley search, one point after the other.
template <bool Rising>
int PlainWalk(const Curve& y, int x, double bound, int step) {
  auto holds = [&](int k) {
    const int low = step > 0 ? k : k - 1;
    return Rising ? SmallerOrEqual(limit_check::At(y, low), limit_check::At(y, low + 1))
                  : GreaterOrEqual(limit_check::At(y, low), limit_check::At(y, low + 1));
  };
  while ((step > 0 ? x < bound : x > bound) && holds(x)) x += step;
  return x;
}

// Walks up and down, rising and falling, over curves that rise and fall in
// runs of random length, with steps inside the tolerance, plateaus and a
// NaN, from every start to bounds inside, at and beyond the curve's ends:
// the walk stops where the plain one does, and fails (with the same text)
// where it leaves the curve.
TEST(ValleyWalk, StopsWhereThePlainWalkStops) {
  std::srand(815);
  auto unit = [] { return std::rand() / (RAND_MAX + 1.0); };
  int stops = 0, throws = 0;
  for (int trial = 0; trial < 200; ++trial) {
    const int n = 5 + static_cast<int>(unit() * 60);
    std::vector<double> v;
    double x = 1.0, direction = 1.0;
    for (int i = 0; i < n; ++i) {
      if (unit() < 0.15) direction = -direction;
      const double r = unit();
      x += direction * (r < 0.1 ? 0.0 : r < 0.3 ? 3e-16 : 1e-3 * r);
      v.push_back(trial % 23 == 0 && i == n / 2 ? std::nan("") : x);
    }
    const Curve y(v);
    for (int start = -2; start <= n + 3; ++start) {
      for (double bound : {-3.0, 0.5, 1.0, 2.5, 0.5 * n, n - 1.5, double(n), n + 4.0}) {
        for (int step : {-1, 1}) {
          SCOPED_TRACE(::testing::Message()
                       << "trial " << trial << " start " << start << " bound " << bound);
          int expected = 0, got = 0;
          std::string text =
              testing::ThrownText([&] { expected = PlainWalk<true>(y, start, bound, step); });
          ASSERT_EQ(
              testing::ThrownText([&] { got = limit_check::Walk<true>(y, start, bound, step); }),
              text);
          ASSERT_EQ(got, expected);
          (text.empty() ? stops : throws)++;
          text = testing::ThrownText([&] { expected = PlainWalk<false>(y, start, bound, step); });
          ASSERT_EQ(
              testing::ThrownText([&] { got = limit_check::Walk<false>(y, start, bound, step); }),
              text);
          ASSERT_EQ(got, expected);
        }
      }
    }
  }
  EXPECT_GT(stops, 0);
  EXPECT_GT(throws, 0);
}

}  // namespace
}  // namespace ostrilo
