// Method 1 through the exported DoEval, as a caller sees it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ostrilo/interface/ostrilo.hpp"
#include "ostrilo/tests/synthetic_peaks.hpp"

namespace ostrilo {
namespace {

using testing::Synthetic;

const int kPoints = 300;
const double kStep = 0.004;

// A substance in axis units: a window of +-0.04 V around `at` V.
TSubstance Expected(wchar_t* name, double at) {
  TSubstance s{};
  s.name = name;
  s.Umid = at;
  s.Tol = 0.04;
  s.WMin = 0.08;
  s.WMax = 0.8;
  s.Ithr = 0.3;
  s.baseLineType = 1;
  return s;
}

struct Evaluated {
  DoEvalResult* r = nullptr;
  ~Evaluated() { FreeDoEvalResult(&r); }
};

// Gaussians at the points 100.3 (sigma 9) and 200.7 (sigma 11) on a rising
// background; the axis runs from u0 by the signed step.
std::vector<double> Curve300() {
  Synthetic s{0.4, 0.003, {{100.3, 9, 1.0}, {200.7, 11, 0.7}}};
  Curve c = s.Values(kPoints);
  return {c.Values().begin(), c.Values().end()};
}

double At(double u0, double step, double x) { return u0 + (x - 1) * step; }

TEST(DoEvalMethod1, FindsTheSubstancesAndMirrorsOnAFallingAxis) {
  std::vector<double> y = Curve300();
  wchar_t cd[] = L"Cd", pb[] = L"Pb", zn[] = L"Zn";
  double u0 = -0.8;
  double uend = At(u0, kStep, kPoints);
  TSubstance rising[] = {Expected(cd, At(u0, kStep, 100.3)), Expected(pb, At(u0, kStep, 200.7)),
                         Expected(zn, At(u0, kStep, 40))};
  Evaluated a;
  a.r = DoEval(1, y.data(), kPoints, u0, uend, rising, 3, nullptr, 0, 0, 0, 0);
  ASSERT_NE(a.r, nullptr);
  ASSERT_EQ(a.r->GetOutputsNumber(), 2);
  ASSERT_EQ(a.r->GetResultsNumber(), 2);
  TOutput* o = a.r->GetOutputs();
  EXPECT_EQ(std::wstring(o[0].substanceName), L"Cd");
  EXPECT_EQ(std::wstring(o[1].substanceName), L"Pb");
  EXPECT_NEAR(o[0].peakVoltage, At(u0, kStep, 100.3), 0.02 * kStep);
  EXPECT_NEAR(o[1].peakVoltage, At(u0, kStep, 200.7), 0.05 * kStep);
  EXPECT_NEAR(o[0].peakHeight, 1.0, 0.05);
  EXPECT_LT(o[0].baseStartVoltage, o[0].peakVoltage);
  EXPECT_GT(o[0].baseEndVoltage, o[0].peakVoltage);
  ASSERT_EQ(a.r->GetMessagesNumber(), 1);  // Zn has no peak
  EXPECT_EQ(a.r->GetDebugNumber(), 0);
  EXPECT_EQ(a.r->GetSmoothedDataNumber(), kPoints);

  // The same scan on the negated potentials (a falling axis, whose
  // currents are inverted by default): the same peaks at the negated
  // potentials.
  std::vector<double> inverted(y);
  for (double& v : inverted) v = -v;
  TSubstance falling[] = {Expected(cd, -rising[0].Umid), Expected(pb, -rising[1].Umid),
                          Expected(zn, -rising[2].Umid)};
  Evaluated b;
  b.r = DoEval(1, inverted.data(), kPoints, -u0, -uend, falling, 3, nullptr, 0, 0, 0, 0);
  ASSERT_NE(b.r, nullptr);
  ASSERT_EQ(b.r->GetOutputsNumber(), 2);
  TOutput* m = b.r->GetOutputs();
  for (int k = 0; k < 2; ++k) {
    const TOutput* mirrored = nullptr;
    for (int j = 0; j < 2; ++j)
      if (std::wstring(m[j].substanceName) == o[k].substanceName) mirrored = &m[j];
    ASSERT_NE(mirrored, nullptr);
    EXPECT_NEAR(mirrored->peakVoltage, -o[k].peakVoltage, 1e-9);
    EXPECT_NEAR(std::fabs(mirrored->peakHeight), o[k].peakHeight, 1e-9);
    EXPECT_NEAR(std::fabs(mirrored->peakArea), std::fabs(o[k].peakArea), 1e-9);
  }
}

TEST(DoEvalMethod1, DebugLinesOnlyWhenAsked) {
  std::vector<double> y = Curve300();
  wchar_t cd[] = L"Cd";
  double u0 = -0.8;
  TSubstance subs[] = {Expected(cd, At(u0, kStep, 100.3))};
  Evaluated a;
  a.r = DoEval(1, y.data(), kPoints, u0, At(u0, kStep, kPoints), subs, 1, nullptr, 0, 0, 0, 1);
  ASSERT_NE(a.r, nullptr);
  std::vector<std::wstring> lines(a.r->GetDebug(), a.r->GetDebug() + a.r->GetDebugNumber());
  auto has = [&](const std::wstring& prefix) {
    for (const std::wstring& l : lines)
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  };
  EXPECT_TRUE(has(L"DoVA In: ustart, ustep = "));
  EXPECT_TRUE(has(L"HWFIL= "));
  EXPECT_TRUE(has(L"Next: Detection"));
  EXPECT_TRUE(has(L"CheckPeaks: Out = "));
}

TEST(DoEvalMethod1, SmoothedCurveEqualsDoSmooth) {
  std::vector<double> y = Curve300();
  wchar_t cd[] = L"Cd";
  double u0 = -0.8;
  TSubstance subs[] = {Expected(cd, At(u0, kStep, 100.3))};
  Evaluated a;
  a.r = DoEval(1, y.data(), kPoints, u0, At(u0, kStep, kPoints), subs, 1, nullptr, 0, 0, 0, 0);
  DoSmoothResult* s = DoSmooth(1, y.data(), kPoints, kStep, nullptr, 0, 0, 0);
  ASSERT_NE(a.r, nullptr);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->GetDespikedSmoothedDataNumber(), a.r->GetSmoothedDataNumber());
  for (int i = 0; i < kPoints; ++i)
    EXPECT_NEAR(s->GetDespikedSmoothedData()[i], a.r->GetSmoothedData()[i], 1e-12) << i;
  FreeDoSmoothResult(&s);
}

// The message texts of a result, in order.
std::vector<std::wstring> Texts(const MessageText* m, int count) {
  std::vector<std::wstring> texts;
  for (int i = 0; i < count; ++i) texts.emplace_back(m[i].text);
  return texts;
}

// A curve too short for the smoothing filter ends the evaluation of the
// methods that smooth it with that message alone.
TEST(DoEvalShortCurve, TooFewPointsForTheFilterIsTheAnswer) {
  std::vector<double> y = Curve300();
  y.resize(12);
  wchar_t cd[] = L"Cd";
  double u0 = -0.8;
  for (int method : {1, 2, 5, 6}) {
    TSubstance s = Expected(cd, At(u0, kStep, 6));
    if (method == 2) s.baseLineType = 15;
    Evaluated a;
    a.r = DoEval(method, y.data(), 12, u0, At(u0, kStep, 12), &s, 1, nullptr, 0, 0, 0, -1);
    ASSERT_NE(a.r, nullptr) << method;
    std::vector<std::wstring> texts = Texts(a.r->GetMessages(), a.r->GetMessagesNumber());
    ASSERT_FALSE(texts.empty()) << method;
    for (const std::wstring& t : texts)
      EXPECT_EQ(t, L"The curve has too few points for the selected smoothing filter.") << method;
    EXPECT_EQ(a.r->GetResultsNumber(), 0) << method;
  }
}

// DoSmooth refuses fewer than 5 points as DoEval does, with no curve.
TEST(DoSmoothShortCurve, FewerThanFivePointsAreRefused) {
  std::vector<double> y{1.0, 2.0, 3.0, 4.0, 5.0};
  for (int n : {0, 1, 2, 4}) {
    DoSmoothResult* s = DoSmooth(1, n == 0 ? nullptr : y.data(), n, kStep, nullptr, 0, 0, 0);
    ASSERT_NE(s, nullptr) << n;
    EXPECT_EQ(Texts(s->GetMessages(), s->GetMessagesNumber()),
              std::vector<std::wstring>{L"The curve has fewer than 5 points."})
        << n;
    EXPECT_EQ(s->GetDespikedSmoothedDataNumber(), 0) << n;
    EXPECT_EQ(s->GetSpikesNumber(), 0) << n;
    FreeDoSmoothResult(&s);
  }
  DoSmoothResult* s = DoSmooth(1, y.data(), 5, kStep, nullptr, 0, 0, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->GetDespikedSmoothedDataNumber(), 5);
  FreeDoSmoothResult(&s);
}

// A fused ion of another base-line type, or one not in the list, leaves no
// windows: the evaluation ends without peaks and without an internal error,
// also with every debug bit set.
TEST(DoEvalFusedIons, MismatchEndsTheEvaluation) {
  std::vector<double> y = Curve300();
  wchar_t cd[] = L"Cd", pb[] = L"Pb", zn[] = L"Zn";
  double u0 = -0.8;
  for (int debug : {0, -1}) {
    wchar_t* ionPb[] = {pb};
    TSubstance other[] = {Expected(cd, At(u0, kStep, 100.3)), Expected(pb, At(u0, kStep, 200.7))};
    other[0].fusedIons = ionPb;
    other[0].nFusedIons = 1;
    other[1].baseLineType = 3;
    Evaluated a;
    a.r =
        DoEval(1, y.data(), kPoints, u0, At(u0, kStep, kPoints), other, 2, nullptr, 0, 0, 0, debug);
    ASSERT_NE(a.r, nullptr);
    EXPECT_EQ(Texts(a.r->GetMessages(), a.r->GetMessagesNumber()),
              std::vector<std::wstring>{
                  L"A fused ion has a base-line type different from its substance's."})
        << debug;
    EXPECT_EQ(a.r->GetResultsNumber(), 0) << debug;

    wchar_t* ionZn[] = {zn};
    TSubstance missing[] = {Expected(cd, At(u0, kStep, 100.3))};
    missing[0].fusedIons = ionZn;
    missing[0].nFusedIons = 1;
    Evaluated b;
    b.r = DoEval(1, y.data(), kPoints, u0, At(u0, kStep, kPoints), missing, 1, nullptr, 0, 0, 0,
                 debug);
    ASSERT_NE(b.r, nullptr);
    EXPECT_EQ(b.r->GetMessagesNumber(), 0) << debug;
    EXPECT_EQ(b.r->GetResultsNumber(), 0) << debug;
  }
}

// A curve sampled far finer than the smoothing bands (40,000 points over
// 1.2 V, 30 uV apart) with three Gaussian peaks and a ripple of 0.1 % of the
// highest peak: unsmoothed, the first limit check finds a "valley" a few
// points from each top and no peak is found; pre-smoothed (20 .. 40), every
// peak is found at its potential with its height.
TEST(DoEvalFineCurve, PreSmoothingRecoversThePeaksThatRippleHides) {
  const int n = 40000;
  const double u0 = -1.0, u1 = 0.2, step = (u1 - u0) / (n - 1);
  struct Peak {
    double at, sigma, height;
  };
  const Peak peaks[] = {{-0.8, 0.02, 1.0}, {-0.45, 0.025, 0.6}, {-0.1, 0.018, 0.8}};
  const double ripple = 0.001;
  const double ripplePeriod = 7;  // points
  std::vector<double> y(n);
  for (int i = 0; i < n; ++i) {
    double u = u0 + i * step;
    double v = 0.2 + 0.1 * (u - u0);
    for (const Peak& p : peaks) {
      double z = (u - p.at) / p.sigma;
      v += p.height * std::exp(-0.5 * z * z);
    }
    y[i] = v + ripple * std::sin(6.283185307179586 * i / ripplePeriod);
  }
  wchar_t names[][2] = {L"A", L"B", L"C"};
  auto evaluate = [&](int preSmooth, Evaluated& e) {
    TSubstance subs[3] = {};
    for (int k = 0; k < 3; ++k) {
      subs[k].name = names[k];
      subs[k].Umid = peaks[k].at;
      subs[k].Tol = 0.03;
      subs[k].WMin = 0.01;
      subs[k].WMax = 0.4;
      subs[k].Ithr = 0.1;
      subs[k].baseLineType = 1;
    }
    e.r = DoEval(1, y.data(), n, u0, u1, subs, 3, nullptr, 0, preSmooth, 0, 0);
    ASSERT_NE(e.r, nullptr);
  };
  {
    Evaluated raw;
    evaluate(0, raw);
    EXPECT_EQ(raw.r->GetOutputsNumber(), 0);
    for (int i = 0; i < raw.r->GetMessagesNumber(); ++i)
      EXPECT_EQ(raw.r->GetMessages()[i].type, 0);  // notes only: the peaks are simply not found
  }
  for (int preSmooth : {20, 30, 40}) {
    Evaluated smoothed;
    evaluate(preSmooth, smoothed);
    ASSERT_EQ(smoothed.r->GetOutputsNumber(), 3) << preSmooth;
    for (int k = 0; k < 3; ++k) {
      const TOutput& o = smoothed.r->GetOutputs()[k];
      EXPECT_EQ(std::wstring(o.substanceName), names[k]) << preSmooth;
      EXPECT_NEAR(o.peakVoltage, peaks[k].at, 0.001) << preSmooth << " " << k;
      EXPECT_NEAR(o.peakHeight, peaks[k].height, 0.02 * peaks[k].height) << preSmooth << " " << k;
    }
  }
}

}  // namespace
}  // namespace ostrilo
