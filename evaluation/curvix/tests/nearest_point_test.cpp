// The curve point nearest to a pointer, against a brute-force search over
// the finely evaluated curve.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "evaluation/curvix/spline_object.hpp"
#include "evaluation/curvix/tests/test_curves.hpp"

namespace curvix {
namespace {

using curvix::testing::AddNoisySine;
using curvix::testing::kInterpolate;
using curvix::testing::kPolygon;
using curvix::testing::kSineX;
using curvix::testing::kSineY;
using curvix::testing::PixelsPerUnit;
using curvix::testing::Uniform;

// What the nearest point may lose against the nearest point of the whole
// curve, in pixels.
constexpr double kAllowedPixels = kNearestTiePixels;

// The curve evaluated at many parameters (host's units); its end is the
// closing knot.
class FineCurve {
 public:
  explicit FineCurve(splParObj& s) {
    const int perInterval = std::max(50, 50000 / s.lastKnot);
    for (int i = 0; i < s.lastKnot; ++i) {
      const double t0 = s.knotT[i], t1 = s.knotT[i + 1];
      for (int j = 0; j < perInterval; ++j) {
        double x = 0, y = 0;
        EXPECT_TRUE(s.EvalAt(t0 + (t1 - t0) * j / perInterval, x, y));
        x_.push_back(x);
        y_.push_back(y);
      }
    }
    x_.push_back(s.RealX(s.xParams.a[s.lastKnot]));
    y_.push_back(s.RealY(s.yParams.a[s.lastKnot]));
  }

  // The smallest pixel distance from (x, y) to the samples.
  double Nearest(double x, double y, double sx, double sy) const {
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < x_.size(); ++i) {
      const double dx = (x_[i] - x) * sx, dy = (y_[i] - y) * sy;
      best = std::min(best, dx * dx + dy * dy);
    }
    return std::sqrt(best);
  }

 private:
  std::vector<double> x_, y_;
};

// Queries against the oracle: how many land farther than allowed, and the
// worst of them.
class NearestCheck {
 public:
  NearestCheck(splParObj& s, const GraphAxis& x, const GraphAxis& y)
      : s_(s), fine_(s), sx_(PixelsPerUnit(x)), sy_(PixelsPerUnit(y)) {}

  void Query(double x, double y) {
    ++queries_;
    double t = 0;
    DerivRec d;
    if (!s_.NearestPoint(x, y, t, d)) {
      Fail(x, y, "no point");
      return;
    }
    if (s_.nearestOutcome == NearestOutcome::kWalkPointReplaced) ++replaced_;
    // the point reported is the curve's point at t
    double ex = s_.RealX(s_.xParams.a[s_.lastKnot]), ey = s_.RealY(s_.yParams.a[s_.lastKnot]);
    if (t < s_.knotT[s_.lastKnot] && !s_.EvalAt(t, ex, ey)) Fail(x, y, "t outside the curve");
    if (std::fabs(ex - d.x0) * sx_ > 1e-6 || std::fabs(ey - d.f0) * sy_ > 1e-6) {
      Fail(x, y, "point is not the curve's point at t");
    }
    const double got = std::hypot((d.x0 - x) * sx_, (d.f0 - y) * sy_);
    const double nearest = fine_.Nearest(x, y, sx_, sy_);
    if (got > nearest + kAllowedPixels) {
      std::ostringstream what;
      what << got << " px away, the curve passes " << nearest << " px away";
      Fail(x, y, what.str());
    }
  }

  std::string Report() const {
    std::ostringstream r;
    r << failures_ << " of " << queries_ << " queries failed; first: " << first_;
    return r.str();
  }
  int failures() const { return failures_; }
  int replaced() const { return replaced_; }

 private:
  void Fail(double x, double y, const std::string& what) {
    if (failures_++ == 0) {
      std::ostringstream f;
      f << "pointer (" << x << ", " << y << "): " << what;
      first_ = f.str();
    }
  }

  splParObj& s_;
  FineCurve fine_;
  double sx_, sy_;
  int queries_ = 0;
  int failures_ = 0;
  int replaced_ = 0;
  std::string first_;
};

struct ShapeCase {
  const char* name;
  std::function<void(splParObj&)> build;  // points and smoothing parameters
  GraphAxis x, y;
};

const std::vector<ShapeCase>& Shapes() {
  static const std::vector<ShapeCase> shapes = {
      {"cubic y = x^3 - 3x through 40 points",
       [](splParObj& s) {
         s.SetSmoothParams(kInterpolate, kInterpolate);
         for (int i = 0; i < 40; ++i) {
           const double x = -2 + 4.0 * i / 39;
           s.AddPt(x, x * x * x - 3 * x);
         }
       },
       {-2.2, 2.2, 800},
       {-2.2, 2.2, 600}},
      {"noisy sine, seed 1, default smoothing", [](splParObj& s) { AddNoisySine(s, 200, 0.05, 1); },
       kSineX, kSineY},
      {"noisy sine, seed 2, default smoothing", [](splParObj& s) { AddNoisySine(s, 200, 0.05, 2); },
       kSineX, kSineY},
      {"noisy sine, seed 3, interpolated",
       [](splParObj& s) {
         s.SetSmoothParams(kInterpolate, kInterpolate);
         AddNoisySine(s, 200, 0.05, 3);
       },
       kSineX, kSineY},
      {"zigzag of straight pieces",
       [](splParObj& s) {
         s.SetSmoothParams(kPolygon, kPolygon);
         for (int i = 0; i < 15; ++i) s.AddPt(i, i % 2 == 0 ? 0.0 : 3.0 + 0.2 * i);
       },
       {-1, 15, 800},
       {-1, 7, 500}},
      {"spiral that comes back close to itself",
       [](splParObj& s) {
         s.SetSmoothParams(kInterpolate, kInterpolate);
         for (int i = 0; i < 80; ++i) {
           const double th = 5 * std::numbers::pi * i / 79, r = 0.5 + 0.12 * th;
           s.AddPt(r * std::cos(th), r * std::sin(th));
         }
       },
       {-2.6, 2.6, 700},
       {-2.6, 2.6, 700}},
      {"two points: one long straight interval",
       [](splParObj& s) {
         s.AddPt(0, 0);
         s.AddPt(10, 3);
       },
       {-1, 11, 900},
       {-1, 4, 400}},
  };
  return shapes;
}

// Strokes up and down that cross each pixel column several times.
ShapeCase DenseBand() {
  return {"600 noisy points interpolated: a dense band of strokes",
          [](splParObj& s) {
            s.SetSmoothParams(kInterpolate, kInterpolate);
            AddNoisySine(s, 600, 0.1, 4);
          },
          kSineX, kSineY};
}

TEST(NearestPoint, IsTheNearestPointOfTheWholeCurve) {
  std::mt19937 g(56);
  std::vector<ShapeCase> shapes = Shapes();
  shapes.push_back(DenseBand());
  int replaced = 0;  // queries that searched the whole curve nearest-first
  for (const ShapeCase& c : shapes) {
    splParObj s(700);
    c.build(s);
    ASSERT_TRUE(s.Recalc()) << c.name;
    ASSERT_TRUE(s.SetGraph(c.x, c.y)) << c.name;
    NearestCheck single(s, c.x, c.y);
    for (int q = 0; q < 30; ++q) {
      s.SelectInterval(s.lastKnot / 2);  // each from the position after recalc
      single.Query(Uniform(g, c.x.minWld, c.x.maxWld), Uniform(g, c.y.minWld, c.y.maxWld));
    }
    EXPECT_EQ(single.failures(), 0) << c.name << ", single queries: " << single.Report();
    // a pointer sweeping the graph in steps of 4 pixels, along a wave
    NearestCheck sweep(s, c.x, c.y);
    const double sx = PixelsPerUnit(c.x);
    for (double px = 0; px <= c.x.pix; px += 4) {
      const double wave = 0.5 + 0.35 * std::sin(px / 90.0);
      sweep.Query(c.x.minWld + px / sx, c.y.minWld + (c.y.maxWld - c.y.minWld) * wave);
    }
    EXPECT_EQ(sweep.failures(), 0) << c.name << ", sweep: " << sweep.Report();
    replaced += single.replaced() + sweep.replaced();
  }
  EXPECT_GT(replaced, 20);
}

// The box of an interval holds every point of it and reaches its extremes:
// against the interval evaluated at many parameters.
TEST(NearestPoint, IntervalBoxIsTheIntervalsExtent) {
  std::vector<ShapeCase> shapes = Shapes();
  shapes.push_back(DenseBand());
  for (const ShapeCase& c : shapes) {
    splParObj s(700);
    c.build(s);
    ASSERT_TRUE(s.Recalc()) << c.name;
    ASSERT_TRUE(s.SetGraph(c.x, c.y)) << c.name;
    int outside = 0, loose = 0;
    for (std::int32_t i = 0; i < s.lastKnot; ++i) {
      const PixelBox box = s.IntervalBox(i);
      PixelBox seen;
      constexpr int kSamples = 200;
      for (int j = 0; j <= kSamples; ++j) {
        const double t = s.knotT[i] + (s.knotT[i + 1] - s.knotT[i]) * j / kSamples;
        double x = 0, y = 0;
        if (j == kSamples) {
          x = s.RealX(s.xParams.a[i + 1]);
          y = s.RealY(s.yParams.a[i + 1]);
        } else {
          ASSERT_TRUE(s.EvalAt(t, x, y));
        }
        const double px = s.NormX(x) * s.graph.scaleX, py = s.NormY(y) * s.graph.scaleY;
        seen.Include(px, py);
        if (box.Distance(px, py) > 1e-6) ++outside;
      }
      // sampled every half percent of the interval, its extremes lie within
      // a small share of a pixel of the samples'
      for (double gap :
           {seen.loX - box.loX, seen.loY - box.loY, box.hiX - seen.hiX, box.hiY - seen.hiY}) {
        if (!(gap < 0.05)) ++loose;
      }
    }
    EXPECT_EQ(outside, 0) << c.name;
    EXPECT_EQ(loose, 0) << c.name;
  }
}

// What a query leaves behind, every number to the bit, and how far from the
// pointer its point lies.
struct Answer {
  bool ok = false;
  std::int32_t interval = 0;
  std::vector<std::uint64_t> bits;
  double pixels = 0;
  NearestOutcome outcome = NearestOutcome::kWalkPointStands;

  bool SameAs(const Answer& o) const {
    return ok == o.ok && interval == o.interval && bits == o.bits;
  }
};

Answer Ask(splParObj& s, double x, double y, NearestSearch search) {
  double t = 0;
  DerivRec d;
  Answer a;
  a.ok = s.NearestPoint(x, y, t, d, search);
  a.interval = s.currentInterval;
  a.outcome = s.nearestOutcome;
  for (double v : {t, d.x0, d.f0, d.f1, d.f2, d.x1, d.y1, d.x2, d.y2, s.currentT}) {
    a.bits.push_back(std::bit_cast<std::uint64_t>(v));
  }
  a.pixels = std::hypot((s.NormX(d.x0) - s.NormX(x)) * s.graph.scaleX,
                        (s.NormY(d.f0) - s.NormY(y)) * s.graph.scaleY);
  return a;
}

// Two objects of one curve and graph, one searching through the index and
// one over the whole curve, asked the same queries in the same order.  Where
// the whole-curve search keeps the walk's point, so does the index, and both
// answers are the same to the bit; where it replaces it, so does the index:
// the whole-curve search takes the first point of its search that is nearer
// by the tie margin, then the next one nearer than that, and so on, while the
// index takes the nearest to kNearestSlackPixels, no farther than that beyond
// the other.  From there on both continue from the index's point.
class TwoSearches {
 public:
  TwoSearches(const std::function<void(splParObj&)>& build, const GraphAxis& x, const GraphAxis& y,
              int capacity)
      : indexed_(capacity), whole_(capacity) {
    for (splParObj* s : {&indexed_, &whole_}) {
      build(*s);
      EXPECT_TRUE(s->Recalc());
      EXPECT_TRUE(s->SetGraph(x, y));
    }
  }
  // The index built for another graph or another curve must not be used.
  void Change(const std::function<void(splParObj&)>& change) {
    change(indexed_);
    change(whole_);
  }
  void Query(double x, double y) {
    ++queries_;
    const Answer a = Ask(indexed_, x, y, NearestSearch::kIndexed);
    const Answer b = Ask(whole_, x, y, NearestSearch::kWholeCurve);
    const bool stands = b.outcome == NearestOutcome::kWalkPointStands;
    if (stands) ++kept_;
    const bool agree =
        a.outcome == b.outcome &&
        (stands ? a.SameAs(b) : a.ok && b.ok && a.pixels <= b.pixels + kNearestSlackPixels);
    if (!agree && differ_++ == 0) {
      std::ostringstream f;
      f << "pointer (" << x << ", " << y << "): interval " << a.interval << ", " << a.pixels
        << " px, walk's point "
        << (a.outcome == NearestOutcome::kWalkPointStands ? "kept" : "replaced") << ", against "
        << b.interval << ", " << b.pixels << " px, " << (stands ? "kept" : "replaced");
      first_ = f.str();
    }
    if (a.SameAs(b)) return;
    ++nearer_;
    whole_.currentInterval = indexed_.currentInterval;
    whole_.currentT = indexed_.currentT;
    whole_.currentDeriv = indexed_.currentDeriv;
  }
  void SelectInterval(std::int32_t i) {
    indexed_.SelectInterval(i);
    whole_.SelectInterval(i);
  }
  splParObj& curve() { return whole_; }
  int differ() const { return differ_; }
  int nearer() const { return nearer_; }
  int kept() const { return kept_; }
  int queries() const { return queries_; }
  std::string Report() const {
    std::ostringstream r;
    r << differ_ << " of " << queries_
      << " answers keep or replace the walk's point unlike the whole-curve search, differ from it"
         " where it is kept or lie farther; first: "
      << first_;
    return r.str();
  }

 private:
  splParObj indexed_, whole_;
  int queries_ = 0, differ_ = 0, nearer_ = 0, kept_ = 0;
  std::string first_;
};

// Queries of every kind: from the middle knot at random over the graph and
// beyond it, a pointer sweeping the graph, one following the curve a pixel
// beside it, one exactly on the knots.
void AskEverything(TwoSearches& two, const GraphAxis& x, const GraphAxis& y, std::mt19937& g) {
  const double w = x.maxWld - x.minWld, h = y.maxWld - y.minWld;
  for (int q = 0; q < 40; ++q) {
    two.SelectInterval(two.curve().lastKnot / 2);
    two.Query(Uniform(g, x.minWld - w, x.maxWld + w), Uniform(g, y.minWld - h, y.maxWld + h));
  }
  for (int q = 0; q <= 100; ++q) {
    two.Query(x.minWld + w * q / 100, y.minWld + h * (0.5 + 0.4 * std::sin(q / 7.0)));
  }
  splParObj& s = two.curve();
  const double end = s.knotT[s.lastKnot];
  for (int q = 0; q < 100; ++q) {
    double cx = 0, cy = 0;
    ASSERT_TRUE(s.EvalAt(end * (q + 0.5) / 100, cx, cy));
    two.Query(cx + w / x.pix, cy - h / y.pix);
  }
  for (std::int32_t i = 0; i <= s.lastKnot; i += std::max(1, s.lastKnot / 30)) {
    two.Query(s.RealX(s.xParams.a[i]), s.RealY(s.yParams.a[i]));
  }
}

TEST(NearestPoint, IndexGivesTheWholeCurveAnswerOrANearerOne) {
  std::vector<ShapeCase> shapes = Shapes();
  shapes.push_back({"closed circle of 400 knots, pointers at its centre too",
                    [](splParObj& s) {
                      s.SetSmoothParams(kInterpolate, kInterpolate);
                      for (int i = 0; i <= 400; ++i) {
                        const double th = 2 * std::numbers::pi * i / 400;
                        s.AddPt(std::cos(th), std::sin(th));
                      }
                    },
                    {-1.5, 1.5, 600},
                    {-1.5, 1.5, 600}});
  shapes.push_back(DenseBand());
  shapes.push_back({"a spiral at 1e-12 of the host's units, zoomed in a millionfold",
                    [](splParObj& s) {
                      s.SetSmoothParams(kInterpolate, kInterpolate);
                      for (int i = 0; i < 300; ++i) {
                        const double th = 6 * std::numbers::pi * i / 299, r = 0.2 + 0.1 * th;
                        s.AddPt(1e-12 * r * std::cos(th), 1e-12 * r * std::sin(th));
                      }
                    },
                    {0.2e-12, 0.2e-12 + 2e-18, 800},
                    {-1e-18, 1e-18, 600}});
  std::mt19937 g(61);
  for (const ShapeCase& c : shapes) {
    TwoSearches two(c.build, c.x, c.y, 700);
    AskEverything(two, c.x, c.y, g);
    two.Query(0, 0);
    // another graph: other scales
    const GraphAxis wide{c.x.minWld, c.x.maxWld, c.x.pix / 3}, tall{c.y.minWld, c.y.maxWld, 900};
    two.Change([&](splParObj& s) { EXPECT_TRUE(s.SetGraph(wide, tall)); });
    AskEverything(two, wide, tall, g);
    // the same graph, another curve: the points moved
    two.Change([&](splParObj& s) {
      for (int i = 0; i < 5; ++i)
        s.AddPt(c.x.maxWld - i * (c.x.maxWld - c.x.minWld) / 9, c.y.minWld);
      EXPECT_TRUE(s.Recalc());
      EXPECT_TRUE(s.SetGraph(wide, tall));
    });
    AskEverything(two, wide, tall, g);
    EXPECT_EQ(two.differ(), 0) << c.name << ": " << two.Report();
    // most answers are the same to the bit, and many keep the walk's point
    EXPECT_LT(two.nearer(), two.queries() / 2) << c.name;
    EXPECT_GT(two.kept(), two.queries() / 20) << c.name;
  }
}

// What a lone searcher answers, every number to the bit, folded into one
// digest (FNV-1a) per curve: after Recalc alone, in the graph, over the
// whole curve, in another graph and after the curve changed.
std::uint64_t LoneSearcherDigest(const ShapeCase& c) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  auto add = [&h](std::uint64_t v) {
    for (int k = 0; k < 8; ++k) {
      h ^= (v >> (8 * k)) & 0xff;
      h *= 0x100000001b3ull;
    }
  };
  splParObj s(1000);
  c.build(s);
  EXPECT_TRUE(s.Recalc());
  std::mt19937 g(73);
  auto ask = [&](int queries, const GraphAxis& x, const GraphAxis& y, NearestSearch search) {
    for (int q = 0; q < queries; ++q) {
      const Answer a =
          Ask(s, Uniform(g, x.minWld, x.maxWld), Uniform(g, y.minWld, y.maxWld), search);
      add(a.ok);
      add(static_cast<std::uint64_t>(a.interval));
      add(static_cast<std::uint64_t>(a.outcome));
      for (std::uint64_t b : a.bits) add(b);
    }
  };
  ask(60, c.x, c.y, NearestSearch::kIndexed);
  EXPECT_TRUE(s.SetGraph(c.x, c.y));
  ask(200, c.x, c.y, NearestSearch::kIndexed);
  ask(60, c.x, c.y, NearestSearch::kWholeCurve);
  const GraphAxis wide{c.x.minWld, c.x.maxWld, c.x.pix / 3}, tall{c.y.minWld, c.y.maxWld, 900};
  EXPECT_TRUE(s.SetGraph(wide, tall));
  ask(100, wide, tall, NearestSearch::kIndexed);
  for (int i = 0; i < 3; ++i) s.AddPt(c.x.maxWld - i * (c.x.maxWld - c.x.minWld) / 9, c.y.minWld);
  EXPECT_TRUE(s.Recalc());
  EXPECT_TRUE(s.SetGraph(c.x, c.y));
  ask(100, c.x, c.y, NearestSearch::kIndexed);
  return h;
}

// A search alone on its object answers to the bit what it answered before
// concurrent searches were given positions of their own and the index was
// built once per curve and graph (digests frozen from that tree).
TEST(NearestPoint, ALoneSearcherAnswersAsBefore) {
  std::vector<ShapeCase> shapes = Shapes();
  shapes.push_back(DenseBand());
  const std::uint64_t frozen[] = {
      0xc1bee93befd417a0ull, 0x1c0aca260ff36733ull, 0x655efe9604352ca3ull, 0x464d3f155d4400c0ull,
      0x61429c41f7a92d7full, 0xacfa59d3edcb8072ull, 0xa97a70f69e687824ull, 0x86edcf9e7689ad42ull};
  ASSERT_EQ(shapes.size(), std::size(frozen));
  for (std::size_t k = 0; k < shapes.size(); ++k) {
    const std::uint64_t digest = LoneSearcherDigest(shapes[k]);
    std::printf("%s: 0x%016llxull\n", shapes[k].name, static_cast<unsigned long long>(digest));
    EXPECT_EQ(digest, frozen[k]) << shapes[k].name;
  }
}

// The walk from the middle knot ends at a chord whose band holds the
// pointer although that chord lies far across; the curve passes within a
// pixel of the pointer elsewhere.
TEST(NearestPoint, AChordFarAcrossDoesNotEndTheSearch) {
  splParObj s(40);
  const ShapeCase& cubic = Shapes()[0];
  cubic.build(s);
  ASSERT_TRUE(s.Recalc());
  ASSERT_TRUE(s.SetGraph(cubic.x, cubic.y));
  double t = 0;
  DerivRec d;
  ASSERT_TRUE(s.NearestPoint(-1.701953, 0.197169, t, d));
  EXPECT_NEAR(t, 0.55425, 5e-5);
  const double pixels = std::hypot((d.x0 + 1.701953) * PixelsPerUnit(cubic.x),
                                   (d.f0 - 0.197169) * PixelsPerUnit(cubic.y));
  EXPECT_LT(pixels, 1.0);
  EXPECT_EQ(s.currentT, t);
}

// x = s^2 - 1, y = s^3 - s crosses itself at the origin: a pointer that
// follows one branch through the crossing keeps to it.
TEST(NearestPoint, PointerMovingAlongTheCurveKeepsToIt) {
  splParObj s(61);
  s.SetSmoothParams(kInterpolate, kInterpolate);
  for (int i = 0; i <= 60; ++i) {
    const double p = -1.6 + 3.2 * i / 60;
    s.AddPt(p * p - 1, p * p * p - p);
  }
  ASSERT_TRUE(s.Recalc());
  const GraphAxis gx{-1.2, 1.7, 700}, gy{-2.5, 2.5, 600};
  ASSERT_TRUE(s.SetGraph(gx, gy));
  const double end = s.knotT[s.lastKnot];
  s.SelectInterval(0);
  // a third of a pixel beside the curve, in steps of about 2 pixels
  const double offX = 0.3 / PixelsPerUnit(gx), offY = -0.2 / PixelsPerUnit(gy);
  for (int j = 0; j < 800; ++j) {
    const double along = end * j / 800;
    double x = 0, y = 0;
    ASSERT_TRUE(s.EvalAt(along, x, y));
    double t = 0;
    DerivRec d;
    ASSERT_TRUE(s.NearestPoint(x + offX, y + offY, t, d));
    ASSERT_NEAR(t, along, 0.01) << "step " << j;
  }
}

}  // namespace
}  // namespace curvix
