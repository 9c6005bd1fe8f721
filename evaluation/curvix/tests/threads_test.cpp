// Nearest points searched from several threads at once on one object: each
// answer is a point of the curve at its t, no farther from the nearest than
// a search alone may be, and the searches share the index without harm.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "evaluation/curvix/spline_object.hpp"
#include "evaluation/curvix/tests/test_curves.hpp"

namespace curvix {
namespace {

using curvix::testing::AddNoisySine;
using curvix::testing::Uniform;

// Starts the threads' work at once: each waits until all have arrived.
class StartLine {
 public:
  explicit StartLine(int threads) : waiting_(threads) {}
  void Arrive() {
    waiting_.fetch_sub(1);
    while (waiting_.load() > 0) std::this_thread::yield();
  }

 private:
  std::atomic<int> waiting_;
};

// The host may ask for nearest points from several threads at once.  The
// index is built where the curve or the graph changes, never by a search:
// four threads searching at once right after a new curve and graph share it
// without writing it (AddressSanitizer sees a search that frees or moves it
// under another).
TEST(NearestPoint, SearchesFromFourThreadsAtOnce) {
  constexpr int kThreads = 4, kRounds = 8, kQueries = 100;
  for (int round = 0; round < kRounds; ++round) {
    splParObj s(4000);
    AddNoisySine(s, 4000, 0.05, 9 + round);
    ASSERT_TRUE(s.Recalc());
    ASSERT_NE(s.CurrentIndex(), nullptr);
    // zoomed in ever further around the middle: new scales every round
    const double half = 3.3 / (1 + round), mid = 3.1;
    const GraphAxis gx{mid - half, mid + half, 800}, gy{-1.4, 1.4, 600 + 10 * round};
    ASSERT_TRUE(s.SetGraph(gx, gy));
    const CurveIndex* index = s.CurrentIndex();
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->scaleX, s.graph.scaleX);
    EXPECT_EQ(index->scaleY, s.graph.scaleY);
    int failed[kThreads] = {};
    std::atomic<int> waiting{kThreads};
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; ++k) {
      threads.emplace_back([&, k] {
        std::mt19937 g(100 * round + k);
        // all four start searching at once
        waiting.fetch_sub(1);
        while (waiting.load() > 0) std::this_thread::yield();
        for (int q = 0; q < kQueries; ++q) {
          double t = 0;
          DerivRec d;
          const bool ok = s.NearestPoint(Uniform(g, gx.minWld, gx.maxWld),
                                         Uniform(g, gy.minWld, gy.maxWld), t, d);
          if (!ok || !(t >= 0.0 && t <= s.knotT[s.lastKnot]) || !std::isfinite(d.x0) ||
              !std::isfinite(d.f0)) {
            ++failed[k];
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int k = 0; k < kThreads; ++k) {
      EXPECT_EQ(failed[k], 0) << "round " << round << ", thread " << k;
    }
    // the searches left the index as it was built
    EXPECT_EQ(s.CurrentIndex(), index);
  }
}

// One query of a thread and what it got.
struct Asked {
  double x = 0, y = 0;
  bool ok = false;
  double t = 0;
  DerivRec deriv;
};

// Whether two derivative records are the same to the bit.
bool SameBits(const DerivRec& a, const DerivRec& b) {
  for (auto field : {&DerivRec::x0, &DerivRec::f0, &DerivRec::f1, &DerivRec::f2, &DerivRec::x1,
                     &DerivRec::y1, &DerivRec::x2, &DerivRec::y2}) {
    if (std::bit_cast<std::uint64_t>(a.*field) != std::bit_cast<std::uint64_t>(b.*field))
      return false;
  }
  return true;
}

// Four threads search one noisy sine of 20,000 knots at once, round after
// round of new graphs.  A twin of the object, asked each query alone, shows
// what the curve is: every answer is the twin's point and derivatives at the
// answer's t, to the bit, and lies no farther from the pointer than the
// twin's own answer and the tie margin.
TEST(NearestPoint, ConcurrentSearchersGetPointsOfTheCurve) {
  constexpr int kThreads = 4, kRounds = 3, kQueries = 1500, kKnots = 20000;
  splParObj shared(kKnots), twin(kKnots);
  for (splParObj* s : {&shared, &twin}) {
    AddNoisySine(*s, kKnots, 0.05, 73);
    ASSERT_TRUE(s->Recalc());
  }
  int offCurve = 0, farther = 0, failed = 0, answers = 0;
  std::string first;
  for (int round = 0; round < kRounds; ++round) {
    const double half = 3.4 / (1 + 2 * round), mid = 3.0;
    const GraphAxis gx{mid - half, mid + half, 900 - 100 * round}, gy{-1.4, 1.4, 700};
    for (splParObj* s : {&shared, &twin}) ASSERT_TRUE(s->SetGraph(gx, gy));
    std::vector<std::vector<Asked>> asked(kThreads, std::vector<Asked>(kQueries));
    StartLine start(kThreads);
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; ++k) {
      threads.emplace_back([&, k] {
        std::mt19937 g(1000 * round + k);
        start.Arrive();
        for (Asked& a : asked[k]) {
          a.x = Uniform(g, gx.minWld, gx.maxWld);
          a.y = Uniform(g, gy.minWld, gy.maxWld);
          a.ok = shared.NearestPoint(a.x, a.y, a.t, a.deriv);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    const double sx = shared.graph.scaleX, sy = shared.graph.scaleY;
    auto pixels = [&](const DerivRec& d, double x, double y) {
      return std::hypot((twin.NormX(d.x0) - twin.NormX(x)) * sx,
                        (twin.NormY(d.f0) - twin.NormY(y)) * sy);
    };
    for (const std::vector<Asked>& list : asked) {
      for (const Asked& a : list) {
        ++answers;
        double t = 0;
        DerivRec alone;
        if (!a.ok || !twin.NearestPoint(a.x, a.y, t, alone)) {
          ++failed;
          continue;
        }
        std::ostringstream what;
        what << "round " << round << ", pointer (" << a.x << ", " << a.y << "), t " << a.t;
        // The curve at t: the interval that holds it (the last one at the
        // curve's end), evaluated on the twin.
        const bool onCurve = twin.SetActInterval(twin.knotT.Locate(a.t)) &&
                             SameBits(twin.EvalAllReal(a.t - twin.tL), a.deriv);
        if (!onCurve) {
          if (offCurve++ == 0 && first.empty())
            first = what.str() + ": not the curve's point at t (" + std::to_string(a.deriv.x0) +
                    ", " + std::to_string(a.deriv.f0) + ")";
        } else if (pixels(a.deriv, a.x, a.y) > pixels(alone, a.x, a.y) + kNearestTiePixels + 1e-9) {
          if (farther++ == 0 && first.empty())
            first = what.str() + ": " + std::to_string(pixels(a.deriv, a.x, a.y)) + " px, alone " +
                    std::to_string(pixels(alone, a.x, a.y)) + " px";
        }
      }
    }
  }
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(offCurve, 0) << first;
  EXPECT_EQ(farther, 0) << first;
  std::printf("%d answers: %d off the curve, %d farther than alone allows, %d failed\n", answers,
              offCurve, farther, failed);
}

}  // namespace
}  // namespace curvix
