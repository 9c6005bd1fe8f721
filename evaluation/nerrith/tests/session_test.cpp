// The process's evaluation as the host drives it: any order of calls is
// safe, the capacity holds, and data that cannot be fitted fail in time
// with finite results instead of hanging or reporting infinities.
#include "evaluation/nerrith/nerrith_session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

#include "evaluation/nerrith/allocation.hpp"
#include "evaluation/nerrith/mathext.hpp"
#include "evaluation/nerrith/nerrith_fit.hpp"
#include "evaluation/nerrith/tests/least_squares_oracle.hpp"

namespace nerrith {
namespace {

namespace session = nerrith::session;

struct Point {
  double potential, concentration, volume;
};

struct Results {
  int result;
  double slope, e0, cblank, quality;
};

Results Current(int result) {
  return {result, session::Slope(), session::E0(), session::Cblank(), session::Quality()};
}

// Begins an evaluation with these points and start slope (NAN: none set).
void Load(int mode, const std::vector<Point>& points, double startSlope) {
  session::Begin(mode);
  for (const Point& p : points) session::AddPoint(p.potential, p.concentration, p.volume);
  if (!std::isnan(startSlope)) session::SetStartSlope(startSlope);
}

// Runs the evaluation on a thread of its own; nothing when it has not
// finished within a few seconds (the thread is then left behind).
std::optional<Results> EvaluateWithin(std::chrono::seconds limit) {
  auto done = std::make_shared<std::promise<Results>>();
  std::future<Results> future = done->get_future();
  std::thread([done] { done->set_value(Current(session::Evaluate())); }).detach();
  if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return future.get();
}

bool AllFinite(const Results& r) {
  return std::isfinite(r.slope) && std::isfinite(r.e0) && std::isfinite(r.cblank) &&
         std::isfinite(r.quality);
}

class SessionTest : public testing::Test {
 protected:
  void TearDown() override { session::End(); }
};

TEST_F(SessionTest, CallsWithoutAnEvaluationAreHarmless) {
  session::End();
  session::End();  // a second end
  session::AddPoint(1, 2, 3);
  session::SetStartSlope(59.16);
  EXPECT_EQ(session::Evaluate(), 0);
  EXPECT_EQ(session::Slope(), 0.0);
  EXPECT_EQ(session::E0(), 0.0);
  EXPECT_EQ(session::Cblank(), 0.0);
  EXPECT_EQ(session::Quality(), 0.0);

  Load(0, {{19.1, 49.998, 0}, {-0.7, 107.709, 0}}, NAN);
  EXPECT_EQ(session::Evaluate(), 1);
  session::End();
  EXPECT_EQ(session::Evaluate(), 0);
  EXPECT_EQ(session::Slope(), 0.0);
}

TEST_F(SessionTest, ASecondBeginReplacesTheEvaluationWithoutLeaking) {
  int32_t before = AllocatedBytes();
  Load(0, {{19.1, 49.998, 0}, {-0.7, 107.709, 0}}, NAN);
  int32_t one = AllocatedBytes();
  EXPECT_GT(one, before);
  session::Begin(0);  // the points are gone
  EXPECT_EQ(AllocatedBytes(), one);
  EXPECT_EQ(session::Evaluate(), 0);
  session::End();
  EXPECT_EQ(AllocatedBytes(), before);
}

TEST_F(SessionTest, PointsBeyondTheTwentiethAreIgnored) {
  std::vector<Point> points;
  for (int i = 0; i < 20; ++i) {
    double c = 1e-5 * std::pow(1.5, i);
    points.push_back({200 + 59.16 * std::log10(c + 2e-5), c, 0});
  }
  Load(0, points, NAN);
  Results twenty = Current(session::Evaluate());
  ASSERT_EQ(twenty.result, 1);

  points.push_back({-1e6, 1e30, 1e30});
  points.push_back({NAN, -1, -1});
  Load(0, points, NAN);
  Results more = Current(session::Evaluate());
  EXPECT_EQ(more.result, twenty.result);
  EXPECT_EQ(more.slope, twenty.slope);
  EXPECT_EQ(more.e0, twenty.e0);
  EXPECT_EQ(more.cblank, twenty.cblank);
  EXPECT_EQ(more.quality, twenty.quality);
}

TEST_F(SessionTest, UnknownModesFail) {
  for (int mode : {-1, 5}) {
    Load(mode, {{19.1, 49.998, 0}, {-0.7, 107.709, 0}, {-20.5, 232.104, 0}}, -59.16);
    EXPECT_EQ(session::Evaluate(), 0) << "mode " << mode;
  }
}

// Brackets of the concentration-term search that never narrowed: a bound at
// or below 0, or not a number.  Each must end in time; the averaged start
// then decides.
struct Unbracketed {
  const char* what;
  int mode;
  std::vector<Point> points;
  double startSlope;
};

void PrintTo(const Unbracketed& c, std::ostream* os) { *os << c.what; }

// Standards with a blank of 2e-5 (E = 200 + 59.16 log10(c + 2e-5)), the first
// of concentration 0: the residual sum changes sign between 0 and the top.
std::vector<Point> BlankWithZeroStandard() {
  std::vector<Point> points;
  for (double c : {0.0, 1e-5, 3e-5, 1e-4, 1e-3})
    points.push_back({200 + 59.16 * std::log10(c + 2e-5), c, 0});
  return points;
}

const Unbracketed kUnbracketed[] = {
    {"standard of concentration 0",
     0,
     {{300, 0, 0}, {200, 1e-3, 0}, {140.84, 1e-2, 0}, {81.68, 1e-1, 0}},
     NAN},
    {"standard of concentration 0 beside a blank", 0, BlankWithZeroStandard(), NAN},
    {"negative concentration",
     0,
     {{300, -1e-3, 0}, {200, 1e-3, 0}, {140.84, 1e-2, 0}, {81.68, 1e-1, 0}},
     NAN},
    {"not-a-number concentration",
     0,
     {{300, NAN, 0}, {200, 1e-3, 0}, {140.84, 1e-2, 0}, {81.68, 1e-1, 0}},
     NAN},
    {"standard addition, standard of concentration 0",
     1,
     {{336.6, 0, 100}, {326.5, 0, 1}, {313.9, 0, 2}, {299.7, 0, 4}},
     -59.16},
    {"standard addition, first volume 0",
     1,
     {{336.6, 0, 100}, {336.6, 0.005, 0}, {313.9, 0.005, 2}, {299.7, 0.005, 4}, {285.2, 0.005, 8}},
     -59.16},
    {"standard addition, negative first volume",
     1,
     {{336.6, 0, 100}, {330.0, 0.005, -1}, {313.9, 0.005, 2}, {299.7, 0.005, 4}, {285.2, 0.005, 8}},
     -59.16},
    {"standard addition, negative standard",
     1,
     {{336.6, 0, 100}, {326.5, -0.005, 1}, {313.9, -0.005, 2}, {299.7, -0.005, 4}},
     -59.16},
    {"standard addition, not-a-number standard",
     1,
     {{336.6, 0, 100}, {326.5, NAN, 1}, {313.9, NAN, 2}, {299.7, NAN, 4}},
     -59.16},
    {"standard addition, start volume 0, no start slope",
     1,
     {{336.6, 0, 0}, {326.5, 0.005, 1}, {313.9, 0.005, 2}, {299.7, 0.005, 4}},
     NAN},
};

class UnbracketedSearch : public testing::TestWithParam<Unbracketed> {
 protected:
  void TearDown() override { session::End(); }
};

TEST_P(UnbracketedSearch, EndsInTime) {
  const Unbracketed& c = GetParam();
  Load(c.mode, c.points, c.startSlope);
  std::optional<Results> r = EvaluateWithin(std::chrono::seconds(5));
  // A hung evaluation still works on the process's evaluation: stop here.
  if (!r.has_value()) {
    std::fprintf(stderr, "%s: the evaluation hangs\n", c.what);
    std::_Exit(1);
  }
  if (r->result == 1) {
    EXPECT_TRUE(AllFinite(*r));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, UnbracketedSearch, testing::ValuesIn(kUnbracketed));

TEST_F(SessionTest, AZeroStandardIsABlankFittedWithTheOthers) {
  // The blank's potential 100 mV above the 1e-3 standard's asks for a blank
  // term of about 2e-5: the fit of all four points is the result.
  const std::vector<Point>& points = kUnbracketed[0].points;
  Load(0, points, NAN);
  std::optional<Results> r = EvaluateWithin(std::chrono::seconds(5));
  ASSERT_TRUE(r.has_value()) << "the evaluation hangs";
  ASSERT_EQ(r->result, 1);
  State data{};
  data.mode = kDirectCalibration;
  for (const Point& p : points) {
    data.potential[data.n] = ToSingle(p.potential);
    data.concentration[data.n++] = ToSingle(p.concentration);
  }
  oracle::Optimum o = oracle::OptimumBetween(oracle::Model(data), 1e-20L, 1e2L, 2200, 1);
  ASSERT_TRUE(o.interior);
  EXPECT_NEAR(r->cblank / double(o.fit.cb), 1.0, 1e-3);
  EXPECT_NEAR(r->slope, double(o.fit.slope), 1e-3);
  EXPECT_NEAR(r->e0, double(o.fit.e0), 1e-3);
  EXPECT_NEAR(r->quality, double(o.fit.quality), 1e-3 * double(o.fit.quality));
}

// Two-point starts that cannot give a finite, meaningful fit.
struct Unstartable {
  const char* what;
  int mode;
  std::vector<Point> points;
  double startSlope;
};

const Unstartable kUnstartable[] = {
    {"first standard 0", 0, {{19.1, 0, 0}, {-0.7, 107.709, 0}}, NAN},
    {"standards of opposite sign", 0, {{19.1, -49.998, 0}, {-0.7, 107.709, 0}}, NAN},
    {"not-a-number standard", 0, {{19.1, NAN, 0}, {-0.7, 107.709, 0}}, NAN},
    {"standard addition without start slope", 1, {{336.6, 0, 100}, {326.5, 0.005, 1}}, NAN},
    {"standard addition, infinite start slope", 1, {{336.6, 0, 100}, {326.5, 0.005, 1}}, INFINITY},
    {"sample addition without start slope", 2, {{-80.0, 0.001, 100}, {-62.2, 0, 1}}, NAN},
    {"sample addition, no volume added", 2, {{-80.0, 0.001, 100}, {-62.2, 0, 0}}, 59.16},
    {"sample subtraction without start slope", 4, {{-18.3, 0.01, 100}, {-32.5, 0, 4}}, NAN},
    // 10^(-100 / 1) is 0 in single precision: the term removes all of the
    // ion, point 1 has concentration 0 and E0 would be infinite.
    {"standard subtraction to concentration 0", 3, {{0, 0, 16}, {-100, 0.5, 4}}, 1.0},
};

TEST_F(SessionTest, TwoPointStartsWithoutAFiniteFitFail) {
  for (const Unstartable& c : kUnstartable) {
    Load(c.mode, c.points, c.startSlope);
    Results r = Current(session::Evaluate());
    EXPECT_EQ(r.result, 0) << c.what;
    // The start slope is the caller's; what the fit forms must be finite.
    EXPECT_TRUE(std::isfinite(r.e0) && std::isfinite(r.cblank))
        << c.what << ": slope " << r.slope << " e0 " << r.e0 << " cblank " << r.cblank
        << " quality " << r.quality;
  }
}

}  // namespace
}  // namespace nerrith
