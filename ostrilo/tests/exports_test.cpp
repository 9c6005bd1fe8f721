// The C interface as a caller sees it: libOstrilo.so and libOstriloBase.so,
// only the public headers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ostrilo/interface/ostrilo.hpp"
#include "ostrilo_base/ostrilo_base.hpp"
#include "platform/module.hpp"

namespace {

std::vector<double> Ramp(int n) {
  std::vector<double> y(n);
  for (int i = 0; i < n; ++i) y[i] = 0.1 * i * i;
  return y;
}

// A message table of the test's own, so that the texts can be checked.
class ExportsTest : public ::testing::Test {
 protected:
  // Writes a four-entry message table to a fresh temporary file and loads it once for the whole
  // suite with InitMessages, so every test below compares against these texts. The texts the tests
  // expect, such as "method 8", show that "{1}" is filled with the message's first parameter.
  static void SetUpTestSuite() {
    path_ = "/tmp/ostrilo_exports_messagesXXXXXX";
    // mkstemp overwrites the trailing XXXXXX of path_ in place and opens the file, so path_ must
    // be a writable buffer; a negative descriptor means no file was created.
    int fd = mkstemp(path_.data());
    ASSERT_GE(fd, 0);
    std::FILE* file = fdopen(fd, "wb");
    std::fputs("20015=method {1}\n20016=few points\n20007=step\n30000=failure {1}\n", file);
    std::fclose(file);
    // Widens byte by byte, which carries this ASCII path over unchanged.
    std::wstring wide(path_.begin(), path_.end());
    ASSERT_TRUE(InitMessages(wide.c_str()));
  }
  // Runs once after the last test of the suite, so the table file stays on disk while any test
  // might still need its texts.
  static void TearDownTestSuite() { std::remove(path_.c_str()); }
  static std::string path_;
};
std::string ExportsTest::path_;

// Methods 0 and 8 lie just outside 1 .. 7, so DoEval refuses before evaluating and every array
// getter reports null or zero; only the single message and the abort flag remain.
TEST_F(ExportsTest, UnknownMethodGivesOneMessage) {
  auto y = Ramp(20);
  for (int method : {0, 8}) {
    DoEvalResult* r = DoEval(method, y.data(), 20, 0.0, 1.0, nullptr, 0, nullptr, 0, 0, 0, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetResults(), nullptr);
    EXPECT_EQ(r->GetResultsNumber(), 0);
    EXPECT_EQ(r->GetOutputs(), nullptr);
    EXPECT_EQ(r->GetOutputsNumber(), 0);
    EXPECT_EQ(r->GetSmoothedData(), nullptr);
    EXPECT_EQ(r->GetSmoothedDataNumber(), 0);
    EXPECT_EQ(r->GetSpikesNumber(), 0);
    EXPECT_EQ(r->GetDebugNumber(), 0);  // not even the substance dump
    ASSERT_EQ(r->GetMessagesNumber(), 1);
    EXPECT_EQ(r->GetMessages()[0].type, 1);
    EXPECT_EQ(std::wstring(r->GetMessages()[0].text), L"method " + std::to_wstring(method));
    // A type-1 message sets the abort flag.
    EXPECT_NE(r->HasAborted(), 0);
    FreeDoEvalResult(&r);
    EXPECT_EQ(r, nullptr);
    FreeDoEvalResult(&r);  // harmless a second time
  }
  FreeDoEvalResult(nullptr);
}

// The one fused ion takes two debug lines after the nine lines of the substance fields, hence at
// least 11 lines with "Cd" at index 10.
TEST_F(ExportsTest, EvaluationReturnsItsArraysAndDebugLines) {
  auto y = Ramp(11);
  wchar_t name[] = L"Pb";
  wchar_t ion[] = L"Cd";
  wchar_t* ions[] = {ion};
  TSubstance subs[1] = {};
  subs[0].name = name;
  subs[0].baseLineType = 1;
  subs[0].fusedIons = ions;
  subs[0].nFusedIons = 1;
  // Method 4 hands the curve back as it is (no pre-smoothing asked for).
  DoEvalResult* r = DoEval(4, y.data(), 11, 0.0, 0.1, subs, 1, nullptr, 0, 0, 0, 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->GetMessagesNumber(), 0);
  EXPECT_EQ(r->HasAborted(), 0);
  ASSERT_EQ(r->GetSmoothedDataNumber(), 11);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(r->GetSmoothedData()[i], y[i]);
  ASSERT_GE(r->GetDebugNumber(), 11);
  EXPECT_STREQ(r->GetDebug()[0], L"Name");
  EXPECT_STREQ(r->GetDebug()[1], L"Pb");
  EXPECT_STREQ(r->GetDebug()[9], L"fused ions:");
  EXPECT_STREQ(r->GetDebug()[10], L"Cd");
  // Built only as an assignment target; after the assignment it shares r's arrays and owns none of
  // them, so it must not be read once r is freed.
  DoEvalResult copy(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, 0);
  EXPECT_EQ(&(copy = *r), &copy);  // copies the pointers, duplicates nothing
  EXPECT_EQ(copy.GetSmoothedData(), r->GetSmoothedData());
  FreeDoEvalResult(&r);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(subs[0].name, name);  // the caller's records are untouched
  EXPECT_STREQ(name, L"Pb");
}

// The curve in each call is unusable, so DoEval issues the 20016 "few points" message.
TEST_F(ExportsTest, TooFewPointsAndAbsentCurves) {
  auto y = Ramp(4);
  DoEvalResult* r = DoEval(1, y.data(), 4, 0.0, 1.0, nullptr, 3, nullptr, 0, 0, 0, 0);
  ASSERT_EQ(r->GetMessagesNumber(), 1);
  EXPECT_STREQ(r->GetMessages()[0].text, L"few points");
  FreeDoEvalResult(&r);
  // A null curve with a positive count, or a negative count: an empty curve.
  r = DoEval(1, nullptr, 50, 0.0, 1.0, nullptr, 0, nullptr, 7, 0, 0, 0);
  ASSERT_EQ(r->GetMessagesNumber(), 1);
  EXPECT_STREQ(r->GetMessages()[0].text, L"few points");
  FreeDoEvalResult(&r);
  // Negative counts for the curve (-3), the substances (-2) and the second curve (-1) are read as
  // empty arrays rather than as sizes.
  r = DoEval(1, y.data(), -3, 0.0, 1.0, nullptr, -2, y.data(), -1, 0, 0, 0);
  ASSERT_EQ(r->GetMessagesNumber(), 1);
  FreeDoEvalResult(&r);
}

TEST_F(ExportsTest, SmoothResult) {
  auto y = Ramp(30);
  DoSmoothResult* r = DoSmooth(1, y.data(), 30, 0.01, nullptr, 0, 0, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->GetDespikedSmoothedDataNumber(), 30);
  ASSERT_NE(r->GetDespikedSmoothedData(), nullptr);
  EXPECT_EQ(r->GetSpikesNumber(), 0);
  EXPECT_EQ(r->GetMessagesNumber(), 0);
  EXPECT_EQ(r->HasAborted(), 0);
  FreeDoSmoothResult(&r);
  EXPECT_EQ(r, nullptr);
  FreeDoSmoothResult(&r);

  // Zero, negative and NaN steps are each refused with message 20007 ("step"), no smoothed data
  // and the abort flag set.
  for (double step : {0.0, -0.01, std::nan("")}) {
    r = DoSmooth(1, y.data(), 30, step, nullptr, 0, 0, 0);
    ASSERT_EQ(r->GetMessagesNumber(), 1);
    EXPECT_STREQ(r->GetMessages()[0].text, L"step");
    EXPECT_EQ(r->GetDespikedSmoothedData(), nullptr);
    EXPECT_NE(r->HasAborted(), 0);
    FreeDoSmoothResult(&r);
  }
  // 9 is not a smoothing method; the text shows the method number as the message parameter.
  r = DoSmooth(9, y.data(), 30, 0.01, nullptr, 0, 0, 0);
  ASSERT_EQ(r->GetMessagesNumber(), 1);
  EXPECT_STREQ(r->GetMessages()[0].text, L"method 9");
  FreeDoSmoothResult(&r);
}

// Four threads, each with its own curve length from 10 to 13, call DoEval 20 times; shared state
// between calls would show up as a wrong count or a wrong value at index 9, which exists for every
// length.
TEST_F(ExportsTest, ThreadsEvaluateIndependently) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      auto y = Ramp(10 + t);
      for (int i = 0; i < 20; ++i) {
        DoEvalResult* r = DoEval(4, y.data(), 10 + t, 0.0, 1.0, nullptr, 0, nullptr, 0, 0, 0, 0);
        EXPECT_EQ(r->GetSmoothedDataNumber(), 10 + t);
        EXPECT_EQ(r->GetSmoothedData()[9], y[9]);
        FreeDoEvalResult(&r);
      }
    });
  for (auto& t : threads) t.join();
}

// Both libraries export GetDllVersionInfo; each caller gets the one it names.
TEST(Versions, EachLibraryAnswersForItself) {
  // Maps any address to the file path of the loaded module that contains it.
  auto path = [](const void* address) { return platform::ModulePath(platform::ModuleOf(address)); };
  // This test links Ostrilo before OstriloBase: the plain name is Ostrilo's.
  EXPECT_NE(path(reinterpret_cast<const void*>(&GetDllVersionInfo)).find("libOstrilo.so"),
            std::string::npos);
  // dlvsym picks each library's versioned GetDllVersionInfo, so both same-named exports are
  // reachable even though the plain name binds to Ostrilo.
  void* ostriloOwn = dlvsym(RTLD_DEFAULT, "GetDllVersionInfo", ostrilo::kSymbolVersion);
  void* baseOwn = dlvsym(RTLD_DEFAULT, "GetDllVersionInfo", ostrilo_base::kSymbolVersion);
  ASSERT_NE(ostriloOwn, nullptr);
  ASSERT_NE(baseOwn, nullptr);
  EXPECT_NE(path(ostriloOwn).find("libOstrilo.so"), std::string::npos);
  EXPECT_NE(path(baseOwn).find("libOstriloBase.so"), std::string::npos);

  // Filled with -1 so that an output a call leaves unwritten shows as a mismatch.
  int a[4] = {-1, -1, -1, -1}, b[4] = {-1, -1, -1, -1};
  ostrilo::OstriloDllVersionInfo(&a[0], &a[1], &a[2], &a[3]);
  ostrilo_base::BaseDllVersionInfo(&b[0], &b[1], &b[2], &b[3]);
  int expected[4];
  // GetModulVersion returns 1 when it has read the module's four version numbers into expected.
  ASSERT_EQ(GetModulVersion(platform::ModuleOf(ostriloOwn), expected), 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a[i], expected[i]);
  ASSERT_EQ(GetModulVersion(platform::ModuleOf(baseOwn), expected), 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(b[i], expected[i]);
  EXPECT_GE(a[0], 1);
  // Each library reads the version of its own module.
  EXPECT_EQ(platform::ModuleOf(ostriloOwn),
            platform::ModuleOf(reinterpret_cast<const void*>(&DoEval)));
  EXPECT_EQ(platform::ModuleOf(baseOwn),
            platform::ModuleOf(reinterpret_cast<const void*>(&InitMessages)));
  GetDllVersionInfo(nullptr, nullptr, nullptr, nullptr);  // null outputs are skipped
}

}  // namespace
