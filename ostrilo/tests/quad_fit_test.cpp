/*
 * Tests the local quadratic fits around a centre point of a curve. FitQuadTop gives the vertex of
 * the fitted parabola, and FitQuadValue gives the fit's value at a chosen x. The cases cover exact
 * parabolas, centres near the ends, vertices held within two points of the centre, and flat or
 * straight windows. They also cover curves too short to fit, where both functions report a message
 * and leave their outputs unchanged.
 */
#include "ostrilo/peaks/quad_fit.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace ostrilo {
namespace {

Curve Sampled(int n, double (*f)(double)) {
  Curve c;
  for (int i = 1; i <= n; ++i) c.AppendTo(f(i));
  return c;
}

TEST(FitQuadTop, ExactParabolaGivesItsVertex) {
  Curve c = Sampled(10, [](double i) { return (i - 5.3) * (i - 5.3); });
  MessageList m;
  double x = 0, y = 0;
  FitQuadTop(5, c, x, y, m);
  EXPECT_NEAR(x, 5.3, 1e-12);
  EXPECT_NEAR(y, 0.0, 1e-12);
  EXPECT_EQ(m.Count(), 0);
}

TEST(FitQuadTop, CentreIsClampedAndVertexKeptWithinTwoPoints) {
  struct Case {
    int n;
    double vertex;
    double expectedX;
  };
  // Centres near the ends use the first or last five points; a vertex
  // farther than two points away is held at two points from the centre.
  for (Case c : {Case{1, 4.0, 4.0}, Case{2, 4.0, 4.0}, Case{9, 7.0, 7.0}, Case{10, 7.5, 7.5},
                 Case{5, 8.7, 7.0}, Case{5, 1.0, 3.0}}) {
    Curve curve;
    for (int i = 1; i <= 10; ++i) curve.AppendTo(-(i - c.vertex) * (i - c.vertex));
    MessageList m;
    double x = 0, y = 0;
    FitQuadTop(c.n, curve, x, y, m);
    EXPECT_NEAR(x, c.expectedX, 1e-12) << c.n << " " << c.vertex;
    EXPECT_NEAR(y, -(x - c.vertex) * (x - c.vertex), 1e-9);
  }
}

TEST(FitQuadTop, FlatOrStraightWindowHasItsTopAtTheCentre) {
  MessageList m;
  double x = 0, y = 0;
  // Without curvature, x stays at the centre and y is the curve value there: 2.5, then 3·5 = 15.
  FitQuadTop(5, Curve(std::vector<double>(10, 2.5)), x, y, m);
  EXPECT_EQ(x, 5.0);
  EXPECT_NEAR(y, 2.5, 1e-15);
  FitQuadTop(5, Sampled(10, [](double i) { return 3 * i; }), x, y, m);
  EXPECT_EQ(x, 5.0);
  EXPECT_NEAR(y, 15.0, 1e-12);
  EXPECT_FALSE(std::isnan(x) || std::isnan(y));
}

TEST(FitQuadValue, ReproducesParabolaAndSmoothedCentre) {
  Curve c = Sampled(10, [](double i) { return 2 + 0.5 * i - 0.25 * i * i; });
  MessageList m;
  double y = 0;
  FitQuadValue(5, c, y, m, 6.3);
  EXPECT_NEAR(y, 2 + 0.5 * 6.3 - 0.25 * 6.3 * 6.3, 1e-12);
  Curve noisy{1, 5, 2, 8, 3, 9, 4};
  FitQuadValue(4, noisy, y, m, 4.0);
  // The weights -3, 12, 17, 12, -3 over 35 are the five-point quadratic smoothing of points 2 to
  // 6, evaluated at the centre 4.
  EXPECT_NEAR(y, (-3 * 5 + 12 * 2 + 17 * 8 + 12 * 3 - 3 * 9) / 35.0, 1e-12);
}

TEST(QuadFits, TooFewPointsReportAndKeepOutputs) {
  Curve c{1, 2, 3, 4};
  MessageList m;
  double x = 7, y = 8;
  // Four points are too few, so each call adds a message and x and y keep 7 and 8.
  FitQuadTop(2, c, x, y, m);
  FitQuadValue(2, c, y, m, 2.5);
  EXPECT_EQ(x, 7);
  EXPECT_EQ(y, 8);
  ASSERT_EQ(m.Count(), 2);
  EXPECT_EQ(m.Entries()[0].code, kMsgFitTopTooFewPoints);
  EXPECT_EQ(m.Entries()[1].code, kMsgFitValueTooFewPoints);
  EXPECT_EQ(m.Entries()[0].type, 1);
}

}  // namespace
}  // namespace ostrilo
