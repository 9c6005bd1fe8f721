// Measuring points against independent arithmetic: the interpolating cubic
// through four pixels in Lagrange form, and maxima of hand-made absorbance
// profiles.
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "prismol/measure/measuring_points.hpp"
#include "prismol/tests/record_fixture.hpp"

namespace prismol::testing {
namespace {

constexpr std::int64_t kStamp = 1700000000123;

// The cubic through (w[k], y[k]), k = first..first+3, at x.
double Lagrange(const std::vector<double>& w, const std::vector<double>& y, std::size_t first,
                double x) {
  double sum = 0.0;
  for (std::size_t k = first; k < first + 4; ++k) {
    double term = y[k];
    for (std::size_t j = first; j < first + 4; ++j) {
      if (j != k) term *= (x - w[j]) / (w[k] - w[j]);
    }
    sum += term;
  }
  return sum;
}

class MeasPointTest : public RecordTest {
 protected:
  // A sample spectrum with the given wavelengths; each quantity gets its own
  // profile so that a mixed-up field shows.
  Spectrum Sample(const std::vector<double>& w, const std::vector<double>& absorbance) {
    Spectrometer record = Enter(0, "SNM");
    Spectrum sample = record.Sample();
    sample.Resize(static_cast<std::uint16_t>(w.size()));
    SpectrumBuffers& b = sample.Buffers();
    for (std::size_t i = 0; i < w.size(); ++i) {
      const double d = static_cast<double>(i);
      b.wavelength[i] = w[i];
      b.absorbance[i] = absorbance[i];
      b.transmittance[i] = 50 + 3 * std::sin(d);
      b.counts[i] = 1000 + 20 * std::cos(0.7 * d) + d * d;
      b.countsDark[i] = 100 + std::sqrt(d);
      b.countsRef[i] = 2000 - 5 * d;
    }
    sample.Block().time = kStamp / 1000;
    sample.Block().millitm = kStamp % 1000;
    sample.Block().valid = 1;
    return sample;
  }

  static std::vector<double> Linear(std::size_t n, double first, double step) {
    std::vector<double> w(n);
    for (std::size_t i = 0; i < n; ++i) w[i] = first + step * static_cast<double>(i);
    return w;
  }
  static std::vector<double> Curved(std::size_t n) {
    std::vector<double> w(n);
    for (std::size_t i = 0; i < n; ++i) {
      const double p = static_cast<double>(i);
      w[i] = 350.0 + 0.28 * p - 2.1e-5 * p * p - 1.3e-9 * p * p * p;
    }
    return w;
  }
};

void ExpectZeroApartFromTime(const MeasPoint& p) {
  EXPECT_EQ(p.time, kStamp);
  EXPECT_EQ(p.wavelength, 0.0);
  EXPECT_EQ(p.counts, 0.0);
  EXPECT_EQ(p.absorbance, 0.0);
  EXPECT_EQ(p.pixel, 0);
}

TEST_F(MeasPointTest, CubicThroughTheFourNearestPixelsOnLinearAndCurvedTables) {
  struct Table {
    const char* name;
    std::vector<double> w;
  };
  const std::vector<Table> tables = {{"linear 0.3 nm at 500 nm", Linear(40, 500.0, 0.3)},
                                     {"curved", Curved(3648)}};
  for (const Table& table : tables) {
    SCOPED_TRACE(table.name);
    const std::vector<double>& w = table.w;
    const std::size_t n = w.size();
    std::vector<double> absorbance(n);
    for (std::size_t i = 0; i < n; ++i)
      absorbance[i] = 300 + 250 * std::sin(0.9 * static_cast<double>(i));
    Spectrum sample = Sample(w, absorbance);
    const SpectrumBuffers& b = sample.Buffers();
    // Positions in the first window, the middle, the last window, on and
    // between pixels.
    const std::vector<double> positions = {w[0],
                                           w[0] + 0.37 * (w[1] - w[0]),
                                           w[2] + 0.5 * (w[3] - w[2]),
                                           w[17] + 1e-3,
                                           w[n / 2] + 0.81 * (w[n / 2 + 1] - w[n / 2]),
                                           w[n - 2] + 0.6 * (w[n - 1] - w[n - 2])};
    for (double x : positions) {
      SCOPED_TRACE(x);
      const MeasPoint p = GetMeasPoint(sample, x);
      const std::size_t i =
          static_cast<std::size_t>(std::upper_bound(w.begin(), w.end(), x) - w.begin());
      const std::size_t first = std::min(i <= 2 ? 0 : i - 2, n - 4);
      const std::vector<std::pair<double, const std::vector<double>*>> quantities = {
          {p.absorbance, &b.absorbance},
          {p.transmittance, &b.transmittance},
          {p.counts, &b.counts},
          {p.countsDark, &b.countsDark},
          {p.countsRef, &b.countsRef}};
      for (const auto& [value, source] : quantities) {
        const double largest =
            std::max({std::abs((*source)[first]), std::abs((*source)[first + 1]),
                      std::abs((*source)[first + 2]), std::abs((*source)[first + 3])});
        EXPECT_NEAR(value, Lagrange(w, *source, first, x), 1e-9 * largest);
      }
      EXPECT_EQ(p.wavelength, x);
      EXPECT_EQ(p.pixel, static_cast<std::int32_t>(i));
      EXPECT_EQ(p.time, kStamp);
    }
  }
}

TEST_F(MeasPointTest, SmallBumpOnRawWavelengthsIsKept) {
  // 500 nm, 0.3 nm apart: counts 1000, 1020, 1000, 1000 need the cubic term.
  std::vector<double> w = Linear(4, 500.0, 0.3);
  Spectrum sample = Sample(w, std::vector<double>(4, 0.0));
  sample.Buffers().counts = {1000, 1020, 1000, 1000};
  for (double x : {500.1, 500.45, 500.8}) {
    SCOPED_TRACE(x);
    EXPECT_NEAR(GetMeasPoint(sample, x).counts, Lagrange(w, sample.Buffers().counts, 0, x),
                1e-9 * 1020);
  }
}

TEST_F(MeasPointTest, EdgesOfTheSpectrum) {
  std::vector<double> w = Linear(10, 400.0, 1.0);
  std::vector<double> absorbance = {5, 6, 7, 9, 4, 3, 2, 8, 1, 0};
  Spectrum sample = Sample(w, absorbance);
  sample.Buffers().saturated[1] = 1;

  const MeasPoint atFirst = GetMeasPoint(sample, 400.0);
  EXPECT_NEAR(atFirst.absorbance, 5.0, 1e-9 * 9);
  EXPECT_NEAR(atFirst.counts, sample.Buffers().counts[0], 1e-9 * 1100);
  EXPECT_EQ(atFirst.saturated, 1.0);  // pixel 1 lies in the window
  EXPECT_EQ(GetMeasPoint(sample, 406.5).saturated, 0.0);

  for (double x : {0.0, 409.0, 399.99, 409.01, std::nan("")}) {
    SCOPED_TRACE(x);
    ExpectZeroApartFromTime(GetMeasPoint(sample, x));
  }
}

TEST_F(MeasPointTest, ShortSpectraInterpolateLinearly) {
  struct Case {
    std::vector<double> w;
    double x;
    double counts;  // independent: by hand
    std::int32_t pixel;
  };
  // Counts of the fixture: 1000 + 20 cos(0.7 i) + i^2.
  auto counts = [](double i) { return 1000 + 20 * std::cos(0.7 * i) + i * i; };
  const double c0 = counts(0), c1 = counts(1), c2 = counts(2);
  const std::vector<Case> cases = {
      {{600.0}, 600.0, c0, 0},
      {{600.0, 602.0}, 600.5, 0.75 * c0 + 0.25 * c1, 0},
      {{600.0, 602.0, 603.0},
       601.0,
       ((0.5 * c0 + 0.5 * c1) + (2.0 / 3 * c0 + 1.0 / 3 * c2) + (2 * c1 - c2)) / 3,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w.size());
    Spectrum sample = Sample(c.w, std::vector<double>(c.w.size(), 1.0));
    const MeasPoint p = GetMeasPoint(sample, c.x);
    EXPECT_NEAR(p.counts, c.counts, 1e-9 * 1100);
    EXPECT_EQ(p.pixel, c.pixel);
  }
}

// The pixels of a result by their wavelengths (0 for a zero record).
std::vector<double> Wavelengths(const std::vector<MeasPoint>& points) {
  std::vector<double> result;
  for (const MeasPoint& p : points) result.push_back(p.wavelength);
  return result;
}

TEST_F(MeasPointTest, MaximaOfTheSmoothedAbsorbance) {
  // Two bumps: the larger at pixel 30, the smaller at pixel 12.
  const std::size_t n = 50;
  std::vector<double> w = Linear(n, 400.0, 1.0);
  std::vector<double> a(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double d = static_cast<double>(i);
    a[i] = 100 * std::exp(-(d - 30) * (d - 30) / 8) + 40 * std::exp(-(d - 12) * (d - 12) / 8) +
           0.01 * (n - d);
  }
  Spectrum sample = Sample(w, a);

  struct Case {
    const char* name;
    double start;
    double end;
    int count;
    std::vector<double> wavelengths;
  };
  const std::vector<Case> cases = {
      // Rising pixels rank by their smoothed value: the larger bump's rising
      // flank outranks the smaller bump's top.
      {"whole range", 400, 449, 2, {430, 429}},
      {"only the smaller in range", 400, 420, 1, {412}},
      // More places than rising pixels: the tail keeps (first, first, 0...).
      {"falling range", 431, 440, 3, {431, 431, 400}},
      // Equal wavelengths between pixels 20 and 21 with count 2: a search.
      {"a point searched twice", 420.5, 420.5, 2, {420, 420}},
      // Start below the spectrum is allowed.
      {"start below", 390, 449, 1, {430}},
      {"end beyond", 400, 449.5, 2, {0, 0}},
      {"reversed", 440, 430, 2, {0, 0}},
      // Start and end at the last wavelength: the search starts at the last
      // pixel, whose point lies on the end of the spectrum.
      {"start at the last wavelength", 449, 449, 2, {0, 0}},
      {"no places", 400, 449, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<MeasPoint> out(static_cast<std::size_t>(c.count),
                               MeasPoint{1, 1, 1, 1, 1, 1, 1, 1, 1});
    FindMaxima(sample, c.start, c.end, out.data(), c.count);
    EXPECT_EQ(Wavelengths(out), c.wavelengths);
    for (const MeasPoint& p : out) EXPECT_EQ(p.time, kStamp);
  }
  // One point: the interpolation at that wavelength.
  MeasPoint single{};
  FindMaxima(sample, 420.5, 420.5, &single, 1);
  EXPECT_EQ(single.wavelength, 420.5);
  EXPECT_NEAR(single.absorbance, Lagrange(w, a, 19, 420.5), 1e-9 * 100);
}

TEST_F(MeasPointTest, MaximaOfSpectraTooShortToSmooth) {
  std::vector<double> w = Linear(4, 400.0, 1.0);
  Spectrum sample = Sample(w, {1, 2, 5, 3});
  std::vector<MeasPoint> out(2);
  FindMaxima(sample, 400, 403, out.data(), 2);
  EXPECT_EQ(Wavelengths(out), (std::vector<double>{402, 401}));
}

TEST(PolynomRegression, ReproducesPolynomialsAndFitsLeastSquares) {
  // A cubic through four points comes back exactly.
  const std::vector<double> x = {0, 1, 2, 3};
  std::vector<double> y;
  for (double v : x) y.push_back(2 - 3 * v + 0.5 * v * v + 0.25 * v * v * v);
  std::vector<double> c(4);
  ASSERT_TRUE(DoPolynomRegession(4, 4, x.data(), y.data(), c.data()));
  const std::vector<double> expected = {2, -3, 0.5, 0.25};
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(c[k], expected[k], 1e-12);
  // A straight line through noisy symmetric points: the mean slope.
  const std::vector<double> xs = {1, 2, 3, 4, 5};
  const std::vector<double> ys = {1.1, 1.9, 3.0, 4.1, 4.9};
  std::vector<double> line(2);
  ASSERT_TRUE(DoPolynomRegession(2, 5, xs.data(), ys.data(), line.data()));
  EXPECT_NEAR(line[1], 0.98, 1e-12);  // sum (x - 3)(y - 3) / 10
  EXPECT_NEAR(line[0], 3.0 - 0.98 * 3, 1e-12);
  // Points centred on 0: odd power sums vanish, the elimination still works.
  const std::vector<double> centred = {-1.5, -0.5, 0.5, 1.5};
  std::vector<double> yc;
  for (double v : centred) yc.push_back(1 + v * v * v);
  ASSERT_TRUE(DoPolynomRegession(4, 4, centred.data(), yc.data(), c.data()));
  EXPECT_NEAR(c[0], 1, 1e-12);
  EXPECT_NEAR(c[3], 1, 1e-12);
  // Too few distinct points for the terms: not usable.
  const std::vector<double> same = {2, 2, 2, 2};
  EXPECT_FALSE(DoPolynomRegession(4, 4, same.data(), yc.data(), c.data()));
}

}  // namespace
}  // namespace prismol::testing
