/*
 * Tests DoVA on synthetic voltammograms: Gaussian peaks on a linear background, sampled at 400
 * points on a fixed potential axis. Each test builds a Synthetic curve and substances whose
 * windows are given as point positions turned into potentials. It runs DoVA through Evaluate, then
 * checks the peaks in point units against the outputs in potentials, the message codes and the
 * debug lines. Evaluate takes the step as a parameter, so the same path also covers a zero or
 * negative step.
 */
#include "ostrilo/methods/do_va.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ostrilo/tests/synthetic_peaks.hpp"

namespace ostrilo {
namespace {

using testing::Gaussian;
using testing::Synthetic;

// Point x, counted from 1, lies at kStart + (x - 1) * kStep, so the 400 points run from -1.0 to
// 0.995 V.
const double kStart = -1.0;
const double kStep = 0.005;
const int kPoints = 400;

// Fractional positions are allowed: x = 150.3 gives -1.0 + 149.3 * 0.005 = -0.2535 V.
double Potential(double x) { return kStart + (x - 1) * kStep; }

// A substance in potentials expecting a peak at point position `at`.
Substance Expect(const std::wstring& name, double at, int type = 1) {
  Substance s;
  s.name = name;
  s.Umid = Potential(at);
  // The window is set in points and scaled to volts: a tolerance of 10 points and widths of 20 to
  // 200 points.
  s.Tol = 10 * kStep;
  s.WMin = 20 * kStep;
  s.WMax = 200 * kStep;
  s.Ithr = 0.3;
  s.baseLineType = type;
  return s;
}

struct Evaluation {
  // Every slot starts absent, so a test can tell whether DoVA filled it at all.
  PeakList peaks = PeakList::Absent();
  Curve smoothed = Curve::Absent();
  OutputList outputs = OutputList::Absent();
  PositionList spikes = PositionList::Absent();
  MessageList messages;
  DebugList lines;

  std::vector<int> Codes() const {
    std::vector<int> codes;
    for (const Message& m : messages.Entries()) codes.push_back(m.code);
    return codes;
  }
};

Evaluation Evaluate(const Synthetic& s, const SubstanceList& substances, int debug = 0,
                    double step = kStep) {
  COstrilo eval;
  Evaluation e;
  // Only the axis passed to DoVA uses `step`; the sampled values do not depend on it.
  DoVA({kDoVA, eval, s.Values(kPoints), Curve(), substances, 0, debug, kStart, step, e.peaks,
        e.outputs, e.smoothed, e.spikes, e.messages, e.lines});
  return e;
}

TEST(DoVA, SyntheticVoltammograms) {
  struct Case {
    const char* what;
    std::vector<Gaussian> peaks;
    std::vector<Substance> substances;
    std::vector<std::wstring> found;
    std::vector<int> codes;
  };
  // Each case lists its Gaussians, the substances, the names expected in peak order and the
  // expected message codes.
  const Case cases[] = {
      {"single Gaussian", {{150.3, 12, 1.0}}, {Expect(L"Cd", 150.3)}, {L"Cd"}, {}},
      {"two separated Gaussians",
       {{120, 10, 1.0}, {260.6, 12, 0.8}},
       {Expect(L"Cd", 120), Expect(L"Pb", 260.6)},
       {L"Cd", L"Pb"},
       {}},
      {"peak outside every window",
       {{120, 10, 1.0}, {300, 10, 1.0}},
       {Expect(L"Cd", 120)},
       {L"Cd"},
       {}},
      {"window without a peak",
       {{120, 10, 1.0}},
       {Expect(L"Cd", 120), Expect(L"Zn", 250)},
       {L"Cd"},
       {kMsgNoPeakForWindow}},
  };
  for (const Case& c : cases) {
    Synthetic s{0.5, 0.002, c.peaks};
    Evaluation e = Evaluate(s, SubstanceList(c.substances));
    ASSERT_TRUE(e.peaks.IsPresent()) << c.what;
    ASSERT_EQ(e.peaks.Count(), static_cast<int>(c.found.size())) << c.what;
    ASSERT_EQ(e.outputs.Count(), e.peaks.Count());
    EXPECT_EQ(e.Codes(), c.codes) << c.what;
    for (int k = 1; k <= e.peaks.Count(); ++k) {
      const Result& p = e.peaks[k];
      const Output& o = e.outputs[k];
      EXPECT_EQ(p.substanceName, c.found[k - 1]) << c.what;
      const Gaussian* g = nullptr;
      for (const Gaussian& cand : c.peaks)
        if (std::fabs(cand.centre - p.maxPeakX) < 5) g = &cand;
      ASSERT_NE(g, nullptr) << c.what;
      EXPECT_NEAR(p.maxPeakX, g->centre, 0.02) << c.what;
      EXPECT_NEAR(p.peakHeight, g->height, 0.05 * g->height) << c.what;
      EXPECT_LT(p.baseLine.startX, p.inflexionXFrontFine);
      EXPECT_GT(p.baseLine.endX, p.inflexionXRearFine);
      EXPECT_GT(p.peakArea, 0);
      // A Gaussian's slope peaks at +-sigma with size h / sigma * exp(-0.5), and the two slopes
      // differ by twice that. For h = 1 and sigma = 12 this gives 0.101.
      EXPECT_NEAR(p.diffFirstDeriv, 2 * g->height / g->sigma * std::exp(-0.5),
                  0.05 * p.diffFirstDeriv);
      EXPECT_NEAR(o.peakVoltage, Potential(p.maxPeakX), 1e-12);
      EXPECT_NEAR(o.baseStartVoltage, Potential(p.baseLine.startX), 1e-12);
      // The output area is the area in point units times the step in volts.
      EXPECT_NEAR(o.peakArea, p.peakArea * kStep, 1e-15);
    }
    EXPECT_EQ(e.lines.Count(), 0) << c.what;
    EXPECT_EQ(e.smoothed.Count(), kPoints);
    EXPECT_EQ(e.spikes.Count(), 0);
  }
}

TEST(DoVA, CentreOnASteepBaseAndManualChordAreaFromFirstPrinciples) {
  double c = 180.45, sigma = 14, h = 1.2;
  // The background slope is 0.03 per point, so it rises 0.42 over 14 points.
  Synthetic s{0.2, 0.03, {{c, sigma, h}}};  // the base rises 0.42 over one sigma
  Substance manual = Expect(L"Cd", c, 2);
  manual.manualStart = Potential(110.4);
  manual.manualEnd = Potential(262.7);
  // With both flags set, base-line type 2 takes its chord from the manual potentials rather than
  // guessing the feet.
  manual.startSet = manual.endSet = 1;
  for (const Substance& sub : {Expect(L"Cd", c, 1), manual}) {
    Evaluation e = Evaluate(s, SubstanceList{sub});
    ASSERT_EQ(e.peaks.Count(), 1) << sub.baseLineType;
    const Result& p = e.peaks[1];
    if (sub.baseLineType != 2) {
      // The automatic line runs through the guessed feet, where the tails
      // still lift it a little on one side more than on the other.
      EXPECT_NEAR(p.maxPeakX, c, 0.1);
      continue;
    }
    EXPECT_NEAR(p.maxPeakX, c, 0.02);
    double xs = p.baseLine.startX, xe = p.baseLine.endX;
    EXPECT_NEAR(xs, 110.4, 1e-9);
    EXPECT_NEAR(xe, 262.7, 1e-9);
    // The area between the true curve and the chord through it at the ends.
    auto cdf = [&](double x) { return std::erf((x - c) / (sigma * std::sqrt(2.0))); };
    // The integral of the Gaussian alone from xs to xe. The linear background lies wholly under
    // the chord, so it cancels.
    double gauss = h * sigma * std::sqrt(M_PI / 2) * (cdf(xe) - cdf(xs));
    // The Gaussian's own height at each chord end; the trapezoid over these is what the chord cuts
    // off.
    double gs = s.Value(xs) - 0.2 - 0.03 * xs, ge = s.Value(xe) - 0.2 - 0.03 * xe;
    double analytic = gauss - 0.5 * (xe - xs) * (gs + ge);
    EXPECT_NEAR(p.peakArea, analytic, 0.005 * analytic);
  }
}

TEST(DoVA, RejectedPeakReportsItsTenParameters) {
  Synthetic s{0.5, 0.002, {{150, 12, 1.0}}};
  Substance narrow = Expect(L"Cd", 150);
  // The 40-point maximum width is below the base line's width, so the peak is rejected and its
  // window is reported as empty.
  narrow.WMax = 40 * kStep;  // the base line is about 77 points wide
  Evaluation e = Evaluate(s, SubstanceList{narrow});
  EXPECT_EQ(e.peaks.Count(), 0);
  ASSERT_EQ(e.Codes(), (std::vector<int>{kMsgPeakRejected, kMsgNoPeakForWindow}));
  const Message& r = e.messages.Entries()[0];
  ASSERT_EQ(r.parameters.size(), 10u);
  EXPECT_EQ(r.parameters[0], L"Cd");
  EXPECT_EQ(r.parameters[1], L"150");
  // The fifth parameter is the window's maximum width in points.
  EXPECT_EQ(r.parameters[4], DoubleParameter(40.0 * kStep / kStep));
  EXPECT_EQ(e.outputs.Count(), 0);
}

TEST(DoVA, StepNotPositiveFillsNothing) {
  Synthetic s{0.5, 0.002, {{150, 12, 1.0}}};
  for (double step : {0.0, -kStep}) {
    // The debug level is 1 here, yet the refused step leaves no debug lines.
    Evaluation e = Evaluate(s, SubstanceList{Expect(L"Cd", 150)}, 1, step);
    EXPECT_EQ(e.Codes(), std::vector<int>{kMsgStepNotPositive});
    EXPECT_FALSE(e.peaks.IsPresent());
    EXPECT_FALSE(e.smoothed.IsPresent());
    EXPECT_FALSE(e.outputs.IsPresent());
    EXPECT_EQ(e.lines.Count(), 0);
  }
}

TEST(DoVA, DebugLinesOfThePipeline) {
  Synthetic s{0.5, 0.002, {{150, 12, 1.0}}};
  Evaluation e = Evaluate(s, SubstanceList{Expect(L"Cd", 150)}, 1);
  const auto& l = e.lines.Lines();
  ASSERT_FALSE(l.empty());
  EXPECT_EQ(l[0], FormatDebugLine(L"DoVA In: ustart, ustep = %s", {kStart, kStep}));
  std::vector<std::wstring> expected{L"Next: Detection",        L"Detection: Out = ",
                                     L"Next: Refine",           L"RefineP: Out = ",
                                     L"BLine: Out = ",          L"Next: CorrectPeakMax",
                                     L"CorrectPeakMax: Out = ", L"Next: GetOutValues",
                                     L"Next: CheckPeaks",       L"CheckPeaks: Out = "};
  // Each search starts at the previous match, so the titles must appear in this order.
  auto at = l.begin();
  for (const std::wstring& line : expected) {
    at = std::find(at, l.end(), line);
    ASSERT_NE(at, l.end()) << std::string(line.begin(), line.end());
  }
  // Each dump of one peak follows its title (19 lines per peak).
  auto title = std::find(l.begin(), l.end(), L"CheckPeaks: Out = ");
  // With one peak, the CheckPeaks title is followed only by that peak's 19 lines, which end the
  // list.
  EXPECT_EQ(l.end() - title, 1 + 19);
  EXPECT_NE(std::find_if(l.begin(), l.end(),
                         [](const std::wstring& x) { return x.rfind(L"HWFIL= ", 0) == 0; }),
            l.end());
}

}  // namespace
}  // namespace ostrilo
