// The built-in self test: its output on the native standard output, line by
// line, against fits of the same data run here and printed with printf.
#include "evaluation/nerrith/self_test.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "evaluation/nerrith/nerrith_fit.hpp"
#include "evaluation/nerrith/nerrith_session.hpp"

namespace nerrith {
namespace {

// Everything the call writes to file descriptor 1.
template <class F>
std::string CaptureStandardOutput(F call) {
  std::fflush(stdout);
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return "pipe failed";
  int saved = dup(1);
  dup2(pipeEnds[1], 1);
  close(pipeEnds[1]);
  std::string captured;
  std::thread reader([&] {
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0) captured.append(buffer, got);
  });
  call();
  std::fflush(stdout);
  dup2(saved, 1);  // closes the pipe's last write end: the reader sees its end
  close(saved);
  reader.join();
  close(pipeEnds[0]);
  return captured;
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

State CaseState(const SelfTestCase& c, int k) {
  State s{};
  s.mode = c.mode;
  s.n = static_cast<uint16_t>(k);
  s.slope = 59.16 / c.z;
  for (int i = 0; i < kSelfTestMaxPoints; ++i) {
    s.potential[i] = c.potential[i];
    s.concentration[i] = c.concentration[i];
    s.volume[i] = c.volume[i];
  }
  return s;
}

std::string ExpectedLine(State s) {
  int ok = Evaluate(s);
  char line[256];
  std::snprintf(line, sizeof line, "%c[%d] slope: %.1f e0: %.1f cblank: %.2e quali: %.2e",
                ok ? ' ' : '*', s.n, s.slope, s.e0, s.cblank, s.quality);
  return line;
}

TEST(SelfTest, PrintsEveryFitOfTheNineCases) {
  const unsigned seed = 12345;
  std::srand(seed);
  std::vector<std::string> lines = LinesOf(CaptureStandardOutput(RunSelfTest));

  // The same fits run here, with the same noise drawn from the generator.
  std::srand(seed);
  std::vector<std::string> expected;
  for (const SelfTestCase& c : kSelfTestCases) {
    expected.push_back("Mode: " + std::string(c.name) + " Points: " + std::to_string(c.points));
    for (int k = 2; k <= c.points; ++k) {
      expected.push_back(ExpectedLine(CaseState(c, k)));
      State noisy = CaseState(c, k);
      for (int i = 0; i < k; ++i) noisy.potential[i] += float(std::rand() % 20 - 10) * 0.5f;
      expected.push_back(ExpectedLine(noisy));
    }
  }
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << "line " << i;

  const std::regex fit(
      R"([ *]\[\d+\] slope: -?\d+\.\d e0: -?\d+\.\d cblank: -?\d\.\d\de[+-]\d\d quali: \d\.\d\de[+-]\d\d)");
  const std::regex heading(R"(Mode: (cal|stdadd|smpladd|stdsub|smplsub) Points: \d+)");
  for (const std::string& line : lines)
    EXPECT_TRUE(std::regex_match(line, fit) || std::regex_match(line, heading)) << line;
}

TEST(SelfTest, FirstCaseAndTheWorkedTwoPointLines) {
  std::vector<std::string> lines = LinesOf(CaptureStandardOutput(RunSelfTest));
  ASSERT_GE(lines.size(), 40u);
  // Case 0: its heading and six fits (k = 2, 3, 4, each without and with noise).
  EXPECT_EQ(lines[0], "Mode: stdsub Points: 4");
  for (int i = 1; i <= 6; ++i)
    EXPECT_EQ(lines[i].substr(1, 3), "[" + std::to_string(2 + (i - 1) / 2) + "]") << lines[i];
  EXPECT_EQ(lines[7], "Mode: stdsub Points: 4");
  // Case 2 (direct calibration), two points: slope from the points.
  EXPECT_EQ(lines[14], "Mode: cal Points: 4");
  EXPECT_EQ(lines[15].rfind(" [2] slope: -59.4 e0: 120.0 cblank: 0.00e+00 quali: ", 0), 0u)
      << lines[15];
  // Case 5 (standard addition), two points: the start slope stays, the
  // sample concentration is about 1e-4.
  EXPECT_EQ(lines[39], "Mode: stdadd Points: 5");
  EXPECT_EQ(lines[40].rfind(" [2] slope: -59.2 e0: 100.1 cblank: 1.01e-04 quali: ", 0), 0u)
      << lines[40];
}

TEST(SelfTest, LeavesTheProcesssEvaluationAlone) {
  session::Begin(0);
  session::AddPoint(19.1, 49.998, 0);
  session::AddPoint(-0.7, 107.709, 0);
  ASSERT_EQ(session::Evaluate(), 1);
  double slope = session::Slope(), e0 = session::E0(), quality = session::Quality();
  CaptureStandardOutput(RunSelfTest);
  EXPECT_EQ(session::Slope(), slope);
  EXPECT_EQ(session::E0(), e0);
  EXPECT_EQ(session::Quality(), quality);
  EXPECT_EQ(session::Evaluate(), 1);
  EXPECT_EQ(session::Slope(), slope);
  session::End();
}

}  // namespace
}  // namespace nerrith
