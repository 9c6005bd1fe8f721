#include <gtest/gtest.h>

#include <cmath>

#include "ostrilo/baseline/curved_models.hpp"
#include "ostrilo/baseline/curved_search.hpp"
#include "ostrilo/core/base_line_value.hpp"
#include "ostrilo/tests/sampled_curve.hpp"

namespace ostrilo {
namespace {

using testing::Sampled;

bool HasLine(const DebugList& lines, const std::wstring& prefix) {
  for (const std::wstring& l : lines.Lines())
    if (l.rfind(prefix, 0) == 0) return true;
  return false;
}

TEST(Subdivide, PointCountsAndCopiedEnds) {
  const RefinementScheme& p = *SchemeOf(5);
  struct Case {
    int points, expected;
  };
  for (Case c : {Case{1, 2}, Case{2, 2}, Case{3, 5}, Case{4, 5}, Case{5, 8}, Case{17, 26}}) {
    Curve P;
    for (int k = 0; k < c.points; ++k) {
      P.AppendTo(k * 0.1);
      P.AppendTo(k * k * 0.3);
    }
    Curve out = Subdivide(P, p.first, p.middle, p.last);
    ASSERT_EQ(out.Count(), 2 * c.expected) << c.points;
    EXPECT_EQ(out[1], P[1]);
    EXPECT_EQ(out[2], P[2]);
    EXPECT_EQ(out[-2], P[-2]);
    EXPECT_EQ(out[-1], P[-1]);
  }
}

TEST(Subdivide, WeightsAreTheModelsTriples) {
  // On the polygon (0, 1), (1, 0), (2, 0) the y of the three new points are
  // the first weights of the three triples.
  Curve P{0, 1, 1, 0, 2, 0};
  const RefinementScheme& e = *SchemeOf(3);
  Curve out = Subdivide(P, e.first, e.middle, e.last);
  EXPECT_EQ(out[4], 0.6833333333333333);
  EXPECT_EQ(out[6], 0.04999999999999999);
  EXPECT_EQ(out[8], 0.016666666666666663);
  EXPECT_EQ(e.refinements, 7);
  const RefinementScheme& p = *SchemeOf(5);
  EXPECT_EQ(p.refinements, 5);
  for (const RefinementScheme* s : {&e, &p})
    for (const Weights& w : {s->first, s->middle, s->last})
      EXPECT_DOUBLE_EQ(w[0] + w[1] + w[2], 1.0);
  EXPECT_EQ(SchemeOf(4), nullptr);
}

// Points, exact ends and (for the polynomial model) exact end slopes of the
// curve between (10, 0.5) with slope -0.25 and (30, 2.25) with slope 0.5.
TEST(CurvedBase1, CurveBetweenTwoPointsAndTheirSlopes) {
  struct Case {
    int mode, points;
  };
  for (Case c : {Case{5, 26}, Case{3, 56}}) {
    MessageList messages;
    DebugList lines;
    Curve out;
    CurvedBase1(10, 30, 0.5, 2.25, -0.25, 0.5, c.mode, 0, out, messages, lines);
    ASSERT_EQ(out.Count(), 2 * c.points) << c.mode;
    EXPECT_EQ(out[1], 10);
    EXPECT_EQ(out[2], 0.5);
    EXPECT_EQ(out[-2], 30);
    EXPECT_EQ(out[-1], 2.25);
    for (int k = 3; k < out.Count(); k += 2) EXPECT_GT(out[k], out[k - 2]) << c.mode;
    // The polynomial curve leaves the front point along its slope.
    if (c.mode == 5) {
      EXPECT_NEAR((out[4] - out[2]) / (out[3] - out[1]), -0.25, 1e-12);
    }
    // The curve stays inside its control triangle: below the chord, above
    // both tangents.
    for (int k = 1; k < out.Count(); k += 2) {
      double x = out[k], yv = out[k + 1];
      EXPECT_LE(yv, 0.5 + (x - 10) * (1.75 / 20) + 1e-12);
      EXPECT_GE(yv, 0.5 - 0.25 * (x - 10) - 1e-12);
      EXPECT_GE(yv, 2.25 + 0.5 * (x - 30) - 1e-12);
    }
    EXPECT_EQ(messages.Count(), 0);
  }
}

TEST(CurvedBase1, RefusalsLeaveTheOutputAndAddNoMessageWhateverTheDebugWord) {
  struct Case {
    double x1, x2, y1, y2, s1, s2;
    int mode;
    const wchar_t* trace;
  };
  // Equal slopes; tangents crossing at the front point (t = 0), behind the
  // rear point or at the rear point (t = dx).
  for (Case c : {Case{10, 30, 0, 1, 0.1, 0.1, 5, L"urvedBase1: Line not applicable."},
                 Case{10, 30, 0, 2, 0.0, 0.1, 3, L"CurvedBase1: tangents do not cross"},
                 Case{10, 30, 0, 30, 1.0, 0.0, 3, L"CurvedBase1: tangents do not cross"},
                 Case{10, 30, 0, 4, 0.2, 0.0, 5, L"CurvedBase1: tangents do not cross"}}) {
    for (int debug : {0, kCurvedBase1Bit}) {
      MessageList messages;
      DebugList lines;
      Curve out{7, 7};
      CurvedBase1(c.x1, c.x2, c.y1, c.y2, c.s1, c.s2, c.mode, debug, out, messages, lines);
      EXPECT_EQ(out.Count(), 2);
      EXPECT_EQ(messages.Count(), 0);
      EXPECT_EQ(HasLine(lines, c.trace), debug != 0) << c.s1;
    }
  }
  MessageList messages;
  DebugList lines;
  Curve out;
  CurvedBase1(10, 30, 0.5, 2.25, -0.25, 0.5, 4, 0, out, messages, lines);
  EXPECT_EQ(out.Count(), 0);
  ASSERT_EQ(messages.Count(), 1);
  EXPECT_EQ(messages.Entries()[0].code, kMsgCurvedBaseMode);
  EXPECT_EQ(messages.Entries()[0].parameters, std::vector<std::wstring>{L"4"});
}

// A peak of height 1 on an exponential background.
struct ExpCase {
  double a, tau, b, tau2;  // background a e^(-x / tau) + b e^(x / tau2)
  int mode;
};

double Background(const ExpCase& c, double x) {
  double v = c.a * std::exp(-x / c.tau);
  if (c.b != 0) v += c.b * std::exp(x / c.tau2);
  return v;
}

// The automatic curved bases on exponential backgrounds: within 2 % of the
// peak height of the true background, and never above the measured curve
// by more than the search's threshold.  The exponential model itself departs
// from an exponential by up to about 4.5 % of the background's change over
// one decay length, so the backgrounds here change by at most half the peak
// height under the base.
TEST(GetCurvedBase, CurvedBaseFollowsAnExponentialBackground) {
  const int n = 400, hw = 4;
  const double centre = 200, sigma = 8;
  for (ExpCase c :
       {ExpCase{12, 60, 0, 1, 3}, ExpCase{0, 1, 0.02, 70, 3}, ExpCase{20, 50, 1e-3, 45, 5}}) {
    auto f = [&](double x) {
      double u = (x - centre) / sigma;
      return Background(c, x) + std::exp(-0.5 * u * u);
    };
    Curve y = Sampled(n, f);
    Curve d = Sampled(n, [&](double x) { return (f(x + 1e-4) - f(x - 1e-4)) / 2e-4; });
    double x1 = centre - 3.3 * sigma, x2 = centre + 3.3 * sigma;
    MessageList messages;
    DebugList lines;
    Curve base;
    GetCurvedBase(c.mode, base, hw, y, d, 0, messages, lines, x1, x2, f(x1), f(x2));
    ASSERT_GT(base.Count(), 0) << c.a << " " << c.b;
    double first = base[1], last = base[-2];
    EXPECT_LT(first, centre - 2 * sigma);
    EXPECT_GT(last, centre + 2 * sigma);
    double thr = 0.02 * std::fabs(y[Round(first)] - y[Round((first + last) / 2)]);
    for (int j = static_cast<int>(std::ceil(first)); j <= last; ++j) {
      double b = PointListValue(base, j);
      EXPECT_NEAR(b, Background(c, j), 0.02) << c.a << " " << c.b << " at " << j;
      EXPECT_LE(b - y[j], thr) << j;
    }
    EXPECT_EQ(messages.Count(), 0);
    EXPECT_EQ(lines.Count(), 0);
  }
}

TEST(GetCurvedBase, PolynomialWithWrongSlopesGivesNoBaseAndNoMessage) {
  // A falling straight curve: the rear slope can never become positive.
  Curve y = Sampled(100, [](double x) { return 10 - 0.1 * x; });
  Curve d = Sampled(100, [](double) { return -0.1; });
  for (int debug : {0, kGetCurvedBaseBit}) {
    MessageList messages;
    DebugList lines;
    Curve base;
    GetCurvedBase(5, base, 4, y, d, debug, messages, lines, 30, 70, y[30], y[70]);
    EXPECT_EQ(base.Count(), 0);
    EXPECT_EQ(messages.Count(), 0);
    EXPECT_FALSE(messages.HasAborted());
    EXPECT_EQ(HasLine(lines, L"GetCurvedBase: slopes not correctable"), debug != 0);
  }
}

TEST(GetCurvedBase, ExponentialRefusals) {
  // Equal slopes at the feet.
  Curve line = Sampled(100, [](double x) { return 10 - 0.1 * x; });
  Curve flat = Sampled(100, [](double) { return -0.1; });
  MessageList messages;
  DebugList lines;
  Curve base;
  GetCurvedBase(3, base, 4, line, flat, kGetCurvedBaseBit, messages, lines, 30, 70, 7, 3);
  EXPECT_EQ(base.Count(), 0);
  EXPECT_TRUE(HasLine(lines, L"GetCurvedBase: slope must be different. Using LINEAR"));
  EXPECT_EQ(messages.Count(), 0);
}

TEST(TangentCrossing, CrossingValueAndFlatPairsInShiftFeet) {
  // y = x^2 / 100: tangents at a and b cross at (a + b) / 2.
  Curve y = Sampled(60, [](double x) { return x * x / 100; });
  Curve d = Sampled(60, [](double x) { return x / 50; });
  EXPECT_NEAR(TangentCrossing(y, d, 10, 30), 20, 1e-12);
  EXPECT_NEAR(TangentValue(y, d, 10, 20), 1 + 10 * 0.2, 1e-12);
  EXPECT_FALSE(std::isfinite(TangentCrossing(y, d, 20, 20)));
  // Candidates of equal distance: the first wins.
  double x1 = 10, x2 = 30;
  ShiftFeet(y, d, {{0, 0}, {-1, 1}, {1, -1}}, x1, x2);
  EXPECT_EQ(x1, 10);
  EXPECT_EQ(x2, 30);
  // Equal slopes at the feet give no crossing: any pair with a crossing
  // wins over them, and a flat pair never wins.
  Curve d2 = d;
  d2[20] = d2[30] = 0.3;
  x1 = 20;
  x2 = 30;
  ShiftFeet(y, d2, {{0, 0}, {0, 1}}, x1, x2);
  EXPECT_EQ(x2, 31);
  x1 = 21;
  x2 = 30;
  ShiftFeet(y, d2, {{0, 0}, {-1, 0}}, x1, x2);
  EXPECT_EQ(x1, 21);
}

}  // namespace
}  // namespace ostrilo
