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
#include <cwchar>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ostrilo/interface/ostrilo.hpp"
#include "ostrilo/tests/random_cases.hpp"

namespace {

using namespace ostrilo::testing::random_cases;

const int kCases = 300;

std::string Describe(int index, const Case& c) {
  std::ostringstream o;
  o.precision(17);
  o << "case " << index << ": " << (c.entry == 9 ? "DoSmooth" : "DoEval") << " method " << c.method
    << ", n " << c.y.size() << (c.nullY ? " (null y)" : "") << ", axis " << c.axis << " "
    << c.ustart << " .. " << c.uend << ", preSmooth " << c.preSmooth << ", yAxisFlag "
    << c.yAxisFlag << ", debug " << c.debug << ", y2 [";
  for (double v : c.y2) o << " " << v;
  o << " ]";
  for (const TSubstance& s : c.subs)
    o << "\n  substance type " << s.baseLineType << " Umid " << s.Umid << " Tol " << s.Tol
      << " WMin " << s.WMin << " WMax " << s.WMax << " Ithr " << s.Ithr << " single "
      << s.forceSingleBaseLine << " manual " << s.startSet << s.endSet << s.slope1Set
      << s.slope2Set << " (" << s.manualStart << ", " << s.manualEnd << ", " << s.manualSlope1
      << ", " << s.manualSlope2 << ") fused " << s.nFusedIons;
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
  ExpectSpikes(r->GetSpikes(), r->GetSpikesNumber(), static_cast<int>(c.y.size()), what + " spikes");
  ExpectMessages(r->GetMessages(), r->GetMessagesNumber(), what);
  ExpectDebug(r->GetDebug(), r->GetDebugNumber(), c.debug, what);
}

void CheckSmooth(DoSmoothResult* r, const Case& c, const std::string& what) {
  ExpectArray(r->GetDespikedSmoothedData(), r->GetDespikedSmoothedDataNumber(), what + " curve");
  volatile double sum = 0.0;
  for (int i = 0; r->GetDespikedSmoothedData() != nullptr && i < r->GetDespikedSmoothedDataNumber();
       ++i)
    sum = sum + r->GetDespikedSmoothedData()[i];
  ExpectSpikes(r->GetSpikes(), r->GetSpikesNumber(), static_cast<int>(c.y.size()), what + " spikes");
  ExpectMessages(r->GetMessages(), r->GetMessagesNumber(), what);
  ExpectDebug(r->GetDebug(), r->GetDebugNumber(), c.debug, what);
}

TEST(RobustnessSweep, RandomCasesGiveWellFormedResultsWithoutInternalErrors) {
  for (int index = 0; index < kCases; ++index) {
    Case c;
    MakeCase(index, c);
    const std::string what = "case " + std::to_string(index) + " (" +
                             (c.entry == 9 ? "DoSmooth" : "DoEval") + " method " +
                             std::to_string(c.method) + ", debug " + std::to_string(c.debug) + ")";
    const double* y = c.nullY ? nullptr : c.y.data();
    const int n = static_cast<int>(c.y.size());
    std::vector<std::string> errors;
    if (c.entry == 9) {
      double step = n > 1 ? (c.uend - c.ustart) / (n - 1) : c.uend - c.ustart;
      DoSmoothResult* r = DoSmooth(c.method, y, n, step, c.y2.empty() ? nullptr : c.y2.data(),
                                   static_cast<int>(c.y2.size()), c.preSmooth, c.debug);
      ASSERT_NE(r, nullptr) << Describe(index, c);
      CheckSmooth(r, c, what);
      errors = InternalErrors(r->GetMessages(), r->GetMessagesNumber());
      FreeDoSmoothResult(&r);
      EXPECT_EQ(r, nullptr) << what;
    } else {
      DoEvalResult* r = DoEval(c.method, y, n, c.ustart, c.uend, c.subs.data(),
                               static_cast<int>(c.subs.size()),
                               c.y2.empty() ? nullptr : c.y2.data(),
                               static_cast<int>(c.y2.size()), c.preSmooth, c.yAxisFlag, c.debug);
      ASSERT_NE(r, nullptr) << Describe(index, c);
      CheckEval(r, c, what);
      errors = InternalErrors(r->GetMessages(), r->GetMessagesNumber());
      FreeDoEvalResult(&r);
      EXPECT_EQ(r, nullptr) << what;
      FreeDoEvalResult(&r);  // harmless on a null pointer
    }
    for (const std::string& e : errors) {
      ADD_FAILURE() << Describe(index, c) << "\n  -> " << e;
    }
  }
}

}  // namespace
