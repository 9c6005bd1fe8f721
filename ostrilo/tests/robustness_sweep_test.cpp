// Robustness sweep through the exported DoEval and DoSmooth: a fixed-seed
// generator builds random smooth curves with noise (Gaussians, derivative
// lobes, waves, sines, linear trends, rising plateaus), random lengths and
// axes, random substances (windows past the curve ends, tiny tolerances,
// zero widths, every base-line type, manual flags and values including NaN)
// and random switches, and sends each case through one of the methods 0 .. 8
// of DoEval or through DoSmooth.  Every result must be well formed and free
// to release; an internal error (message 30000 or 30001) is printed with
// its case and fails the test unless it is one of the engine's intended
// refusals (an axis that cannot be densified, a position beyond the int
// range).  Run under the sanitizers, the sweep also catches undefined
// behaviour and reads beyond the arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ostrilo/core/domain_numbers.hpp"
#include "ostrilo/interface/ostrilo.hpp"
#include "ostrilo/tests/random_cases.hpp"

namespace {

using namespace ostrilo::testing::random_cases;

const int kCases = 300;

std::string Describe(const std::string& label, const Case& c) {
  std::ostringstream o;
  o.precision(17);
  o << label << ": " << (c.entry == 9 ? "DoSmooth" : "DoEval") << " method " << c.method << ", n "
    << c.y.size() << (c.nullY ? " (null y)" : "") << ", axis " << c.axis << " " << c.ustart
    << " .. " << c.uend << ", preSmooth " << c.preSmooth << ", yAxisFlag " << c.yAxisFlag
    << ", debug " << c.debug << ", y2 [";
  for (double v : c.y2) o << " " << v;
  o << " ]";
  for (const TSubstance& s : c.subs)
    o << "\n  substance type " << s.baseLineType << " Umid " << s.Umid << " Tol " << s.Tol
      << " WMin " << s.WMin << " WMax " << s.WMax << " Ithr " << s.Ithr << " single "
      << s.forceSingleBaseLine << " manual " << s.startSet << s.endSet << s.slope1Set << s.slope2Set
      << " (" << s.manualStart << ", " << s.manualEnd << ", " << s.manualSlope1 << ", "
      << s.manualSlope2 << ") fused " << s.nFusedIons;
  return o.str();
}

std::string Narrow(const wchar_t* text) {
  std::string out;
  for (; *text != 0; ++text) out += *text < 128 ? static_cast<char>(*text) : '?';
  return out;
}

// A text readable up to its terminating zero (the sanitizers flag an
// unterminated one); null is allowed where the layout allows it.
void ExpectText(const wchar_t* text, bool mayBeNull, const std::string& what) {
  if (text == nullptr) {
    EXPECT_TRUE(mayBeNull) << what << " is null";
    return;
  }
  volatile size_t length = std::wcslen(text);
  (void)length;
}

template <class T>
void ExpectArray(const T* p, int count, const std::string& what) {
  EXPECT_GE(count, 0) << what;
  if (p == nullptr) {
    EXPECT_EQ(count, 0) << what << ": null array with a count";
  }
}

void ExpectPoints(const TFunctionPoint* p, int count, const std::string& what) {
  ExpectArray(p, count, what);
  volatile double sum = 0.0;
  for (int i = 0; p != nullptr && i < count; ++i) sum = sum + p[i].x + p[i].y;  // readable
}

void ExpectSpikes(const int* spikes, int count, int n, const std::string& what) {
  ExpectArray(spikes, count, what);
  for (int i = 0; spikes != nullptr && i < count; ++i) {
    EXPECT_GE(spikes[i], 1) << what;
    EXPECT_LE(spikes[i], n) << what;
  }
}

// The internal errors of a message list; intended refusals are left out.
std::vector<std::string> InternalErrors(const MessageText* messages, int count) {
  std::vector<std::string> found;
  for (int i = 0; messages != nullptr && i < count; ++i) {
    if (messages[i].text == nullptr) continue;
    std::string text = Narrow(messages[i].text);
    if (text.rfind("Internal error", 0) != 0) continue;
    bool intended = text.find("cannot densify the curve") != std::string::npos ||
                    text.find("Conversion to int") != std::string::npos;
    if (!intended) found.push_back(text);
  }
  return found;
}

void ExpectMessages(const MessageText* messages, int count, const std::string& what) {
  ExpectArray(messages, count, what + " messages");
  for (int i = 0; messages != nullptr && i < count; ++i) {
    EXPECT_TRUE(messages[i].type == 0 || messages[i].type == 1) << what;
    ExpectText(messages[i].text, true, what + " message");
  }
}

void ExpectDebug(wchar_t* const* debug, int count, int debugWord, const std::string& what) {
  ExpectArray(debug, count, what + " debug");
  for (int i = 0; debug != nullptr && i < count; ++i) {
    ExpectText(debug[i], false, what + " debug");
    // Without debugging only the failed name look-up writes its line.
    if (debugWord == 0 && debug[i] != nullptr) {
      EXPECT_EQ(std::wstring(debug[i]).rfind(L"Error in GetSubsProp.", 0), 0u)
          << what << ": debug line without debugging: " << Narrow(debug[i]);
    }
  }
}

void CheckEval(DoEvalResult* r, const Case& c, const std::string& what) {
  ExpectArray(r->GetResults(), r->GetResultsNumber(), what + " results");
  for (int i = 0; r->GetResults() != nullptr && i < r->GetResultsNumber(); ++i) {
    const TResult& t = r->GetResults()[i];
    ExpectText(t.substanceName, true, what + " result name");
    ExpectPoints(t.baseLine.points, t.baseLine.nPoints, what + " result base line");
  }
  ExpectArray(r->GetOutputs(), r->GetOutputsNumber(), what + " outputs");
  for (int i = 0; r->GetOutputs() != nullptr && i < r->GetOutputsNumber(); ++i) {
    const TOutput& t = r->GetOutputs()[i];
    ExpectText(t.substanceName, true, what + " output name");
    ExpectPoints(t.baseLinePoints, t.nBaseLinePoints, what + " output base line");
  }
  ExpectArray(r->GetSmoothedData(), r->GetSmoothedDataNumber(), what + " smoothed");
  if (r->GetSmoothedDataNumber() != 0 && c.method != 7) {  // DoPSA: its own time grid
    EXPECT_EQ(r->GetSmoothedDataNumber(), static_cast<int>(c.y.size())) << what << " smoothed";
  }
  volatile double sum = 0.0;
  for (int i = 0; r->GetSmoothedData() != nullptr && i < r->GetSmoothedDataNumber(); ++i)
    sum = sum + r->GetSmoothedData()[i];
  ExpectSpikes(r->GetSpikes(), r->GetSpikesNumber(), static_cast<int>(c.y.size()),
               what + " spikes");
  ExpectMessages(r->GetMessages(), r->GetMessagesNumber(), what);
  ExpectDebug(r->GetDebug(), r->GetDebugNumber(), c.debug, what);
}

void CheckSmooth(DoSmoothResult* r, const Case& c, const std::string& what) {
  ExpectArray(r->GetDespikedSmoothedData(), r->GetDespikedSmoothedDataNumber(), what + " curve");
  volatile double sum = 0.0;
  for (int i = 0; r->GetDespikedSmoothedData() != nullptr && i < r->GetDespikedSmoothedDataNumber();
       ++i)
    sum = sum + r->GetDespikedSmoothedData()[i];
  ExpectSpikes(r->GetSpikes(), r->GetSpikesNumber(), static_cast<int>(c.y.size()),
               what + " spikes");
  ExpectMessages(r->GetMessages(), r->GetMessagesNumber(), what);
  ExpectDebug(r->GetDebug(), r->GetDebugNumber(), c.debug, what);
}

// Sends one case through DoEval or DoSmooth, checks the result's form and
// fails with the case's description on an internal error that is not an
// intended refusal.
void RunCase(const std::string& label, const Case& c) {
  const std::string what = label + " (" + (c.entry == 9 ? "DoSmooth" : "DoEval") + " method " +
                           std::to_string(c.method) + ", debug " + std::to_string(c.debug) + ")";
  const double* y = c.nullY ? nullptr : c.y.data();
  const int n = static_cast<int>(c.y.size());
  std::vector<std::string> errors;
  if (c.entry == 9) {
    double step = n > 1 ? (c.uend - c.ustart) / (n - 1) : c.uend - c.ustart;
    DoSmoothResult* r = DoSmooth(c.method, y, n, step, c.y2.empty() ? nullptr : c.y2.data(),
                                 static_cast<int>(c.y2.size()), c.preSmooth, c.debug);
    ASSERT_NE(r, nullptr) << Describe(label, c);
    CheckSmooth(r, c, what);
    errors = InternalErrors(r->GetMessages(), r->GetMessagesNumber());
    FreeDoSmoothResult(&r);
    EXPECT_EQ(r, nullptr) << what;
  } else {
    // DoEval reads the substances through non-const pointers.
    std::vector<TSubstance> subs = c.subs;
    DoEvalResult* r = DoEval(c.method, y, n, c.ustart, c.uend, subs.data(),
                             static_cast<int>(subs.size()), c.y2.empty() ? nullptr : c.y2.data(),
                             static_cast<int>(c.y2.size()), c.preSmooth, c.yAxisFlag, c.debug);
    ASSERT_NE(r, nullptr) << Describe(label, c);
    CheckEval(r, c, what);
    errors = InternalErrors(r->GetMessages(), r->GetMessagesNumber());
    FreeDoEvalResult(&r);
    EXPECT_EQ(r, nullptr) << what;
    FreeDoEvalResult(&r);  // harmless on a null pointer
  }
  for (const std::string& e : errors) {
    ADD_FAILURE() << Describe(label, c) << "\n  -> " << e;
  }
}

// The random cases swept: 0 .. kCases - 1, or as OSTRILO_SWEEP_CASES asks
// for a long run ("200000": cases 0 .. 199999; "112000-113000": that range,
// both ends included).  The range is shared out among kSlices tests, so that
// ctest runs a long sweep in parallel.
struct CaseRange {
  long first = 0;
  long last = kCases - 1;
};

CaseRange RequestedCases() {
  CaseRange range;
  const char* text = std::getenv("OSTRILO_SWEEP_CASES");
  if (text == nullptr || *text == 0) return range;
  char* end = nullptr;
  long a = std::strtol(text, &end, 10);
  if (*end == 0 && a > 0) return CaseRange{0, a - 1};
  if (*end == '-') {
    long b = std::strtol(end + 1, &end, 10);
    if (*end == 0 && a >= 0 && b >= a) return CaseRange{a, b};
  }
  ADD_FAILURE() << "OSTRILO_SWEEP_CASES=" << text << ": a count or first-last";
  return range;
}

const int kSlices = 8;

class RandomSweep : public ::testing::TestWithParam<int> {};

TEST_P(RandomSweep, RandomCasesGiveWellFormedResultsWithoutInternalErrors) {
  const CaseRange range = RequestedCases();
  const long count = range.last - range.first + 1;
  const long from = range.first + count * GetParam() / kSlices;
  const long to = range.first + count * (GetParam() + 1) / kSlices;
  for (long index = from; index < to; ++index) {
    Case c;
    MakeCase(static_cast<int>(index), c);
    RunCase("case " + std::to_string(index), c);
  }
}

INSTANTIATE_TEST_SUITE_P(Slices, RandomSweep, ::testing::Range(0, kSlices));

// Method 3 with many sweep boundaries in any order, a family of its own (the
// cases above keep their draws).
const int kBoundaryCases = 120;
const int kBoundarySlices = 4;

class BoundarySweep : public ::testing::TestWithParam<int> {};

TEST_P(BoundarySweep, ManyBoundariesInAnyOrderGiveWellFormedResults) {
  for (int index = kBoundaryCases * GetParam() / kBoundarySlices;
       index < kBoundaryCases * (GetParam() + 1) / kBoundarySlices; ++index) {
    Case c;
    MakeBoundaryCase(index, c);
    RunCase("boundary case " + std::to_string(index), c);
  }
}

INSTANTIATE_TEST_SUITE_P(Slices, BoundarySweep, ::testing::Range(0, kBoundarySlices));

// Hostile finite values: curves at or next to the ends of the double range,
// subnormal curves, huge and tiny axis steps and very long flat runs, each
// through every method of DoEval and DoSmooth, with substances around the
// curve's features and with substances of hostile values, debugging off and
// fully on.  The curves are at most kLongRun points long, so that every
// case stays short under the sanitizers too.
const double kMax = std::numeric_limits<double>::max();
const double kTiny = std::numeric_limits<double>::denorm_min();
const int kLongRun = 20000;

double Bell(int i, double at, double width) {
  double u = (i - at) / width;
  return std::exp(-0.5 * u * u);
}

// Two bells at a third and at two thirds of the curve.
double TwoPeaks(int i, int n) {
  return Bell(i, n / 3.0, n / 30.0 + 1) + Bell(i, 2 * n / 3.0, n / 25.0 + 1);
}

struct HostileCurve {
  const char* name;
  int n;
  double ustart, uend;
  double (*value)(int i, int n);
};

const HostileCurve kHostileCurves[] = {
    {"flat with two points at 1e308", 29, -0.5, 0.5,
     [](int i, int) { return i == 12 || i == 16 ? 1e308 : 0.0; }},
    {"flat at 1e308", 60, -0.5, 0.5, [](int, int) { return 1e308; }},
    {"flat at -DBL_MAX", 60, -0.5, 0.5, [](int, int) { return -kMax; }},
    {"alternating +-DBL_MAX", 61, -0.5, 0.5, [](int i, int) { return i % 2 ? kMax : -kMax; }},
    {"peaks of height DBL_MAX", 200, -0.6, 0.6, [](int i, int n) { return kMax * TwoPeaks(i, n); }},
    {"peaks of height 1e308 on -1e308", 200, -0.6, 0.6,
     [](int i, int n) { return -1e308 + 1e308 * TwoPeaks(i, n); }},
    {"peaks with one point at -1e308", 200, -0.6, 0.6,
     [](int i, int n) { return i == 70 ? -1e308 : TwoPeaks(i, n); }},
    {"peaks with points at +-DBL_MAX", 300, -0.6, 0.6,
     [](int i, int n) { return i == 90    ? kMax
                               : i == 210 ? -kMax
                                          : TwoPeaks(i, n); }},
    {"subnormal peaks", 200, -0.6, 0.6, [](int i, int n) { return 1000 * kTiny * TwoPeaks(i, n); }},
    {"subnormal zigzag", 100, -0.5, 0.5, [](int i, int) { return i % 2 ? kTiny : -kTiny; }},
    {"peaks on a huge step", 200, -1e302, 1e302, [](int i, int n) { return TwoPeaks(i, n); }},
    {"peaks across the double range", 200, -kMax, kMax,
     [](int i, int n) { return TwoPeaks(i, n); }},
    {"peaks on a tiny step", 200, 0.1, 0.1 + 1e-300, [](int i, int n) { return TwoPeaks(i, n); }},
    {"peaks on a subnormal step", 200, 0.0, 199 * kTiny,
     [](int i, int n) { return TwoPeaks(i, n); }},
    {"a very long flat run", kLongRun, -0.6, 0.6, [](int, int) { return 0.25; }},
    {"a peak before a very long flat run", kLongRun, -0.6, 0.6,
     [](int i, int) { return i < 400 ? Bell(i, 200, 20) : 0.0; }},
    {"a very long flat run between two steps", kLongRun, -0.6, 0.6,
     [](int i, int n) { return i < 50       ? 0.0
                               : i < n - 50 ? 1e308
                                            : 0.0; }},
};

// The substances of a hostile case: two windows around the bells, of base
// types the method admits, or two of hostile values.
enum class Windows { kAroundPeaks, kHostile };

int FirstType(int method) {
  return method == ostrilo::kDoCVS || method == ostrilo::kDoCPVS
             ? ostrilo::base_type::kAutomatic
             : ostrilo::base_type::kLinearAutomatic;
}

struct HostileRow {
  const HostileCurve* curve;
  int entry;  // 0 .. 8: DoEval method; 9: DoSmooth
  Windows windows;
  int debug;
};

void MakeHostileCase(const HostileRow& row, Case& c) {
  const HostileCurve& curve = *row.curve;
  c.entry = row.entry;
  c.method = row.entry == 9 ? ostrilo::kDoVA : row.entry;
  c.y.resize(curve.n);
  for (int i = 0; i < curve.n; ++i) c.y[i] = curve.value(i, curve.n);
  c.ustart = curve.ustart;
  c.uend = curve.uend;
  c.axis = curve.name;
  c.debug = row.debug;
  c.preSmooth = 0;
  // A sixth of the axis, finite across the whole double range too.
  const double sixth = std::fabs(c.uend / 6 - c.ustart / 6);
  if (c.method == ostrilo::kDoCPVS) c.y2 = {3 * sixth};  // a sweep boundary in the middle
  c.names = {L"A", L"B"};
  c.subs.assign(2, TSubstance{});
  for (int k = 0; k < 2; ++k) {
    TSubstance& s = c.subs[k];
    s.name = c.names[k].data();
    s.baseLineType = FirstType(c.method) + k;
    if (row.windows == Windows::kAroundPeaks) {
      // at a third and at two thirds, as the bells
      const double f = (k + 1) / 3.0;
      s.Umid = (1 - f) * c.ustart + f * c.uend;
      s.Tol = sixth;
      s.WMax = 2 * sixth;
    } else {
      s.Umid = k == 0 ? kMax : -1e308;
      s.Tol = k == 0 ? kMax : kTiny;
      s.WMin = k == 0 ? kTiny : 0.0;
      s.WMax = kMax;
      s.Ithr = k == 0 ? -kMax : kTiny;
      s.manualStart = k == 0 ? -kMax : 1e308;
      s.manualEnd = k == 0 ? kMax : -1e308;
      s.manualSlope1 = kMax;
      s.manualSlope2 = -kMax;
      s.startSet = s.endSet = s.slope1Set = s.slope2Set = 1;
    }
  }
}

// One test per curve: every entry, both kinds of windows, debugging off and
// on.
class HostileSweep : public ::testing::TestWithParam<int> {};

TEST_P(HostileSweep, HostileFiniteValuesGiveWellFormedResultsWithoutInternalErrors) {
  const HostileCurve& curve = kHostileCurves[GetParam()];
  for (int entry = 0; entry <= 9; ++entry)
    for (Windows windows : {Windows::kAroundPeaks, Windows::kHostile})
      for (int debug : {0, -1}) {
        Case c;
        MakeHostileCase({&curve, entry, windows, debug}, c);
        RunCase(curve.name, c);
      }
}

INSTANTIATE_TEST_SUITE_P(Curves, HostileSweep,
                         ::testing::Range(0, static_cast<int>(std::size(kHostileCurves))));

// Cases that once turned a non-finite position into an index.
TEST(RobustnessSweep, RandomCase112045EndsWithoutUndefinedBehaviour) {
  Case c;
  MakeCase(112045, c);
  RunCase("case 112045", c);
}

TEST(RobustnessSweep, TwoPointsAt1e308WithTwoSubstancesEndWithoutUndefinedBehaviour) {
  for (int method : {ostrilo::kDoAC2, ostrilo::kDoCVS}) {
    Case c;
    MakeHostileCase({&kHostileCurves[0], method, Windows::kAroundPeaks, 0}, c);
    RunCase("two points at 1e308", c);
  }
}

}  // namespace
