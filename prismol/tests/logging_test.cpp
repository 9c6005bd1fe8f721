// Logging: the text buffer, configuration, level checks and first fetches.
#include <gtest/gtest.h>
#include <log4cxx/logger.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/spi/loggerrepository.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/tests/child_role.hpp"
#include "platform/timing.hpp"
#include "prismol/log/log_text.hpp"
#include "prismol/log/private_logger.hpp"
#include "prismol/log/process_logger.hpp"
#include "prismol/tests/child_process.hpp"
#include "prismol/tests/test_support.hpp"

namespace prismol::testing {
namespace {

// One case of the cut: the input text and the text FormatLogText must give back.
struct CutCase {
  const char* name;
  std::string text;
  std::string expected;
};

class CutTest : public ::testing::TestWithParam<CutCase> {};

// The text goes through "%s", so percent signs in it are never read as a format.
TEST_P(CutTest, CutsOnACharacterBoundary) {
  EXPECT_EQ(FormatLogText("%s", GetParam().text.c_str()), GetParam().expected);
}

const std::string k253(253, 'a');
// The cut never keeps part of a character. For example, with 252 bytes of 'a', a two-byte
// character ends at byte 254 and stays, while a three-byte one would end at byte 255 and is
// dropped whole. Likewise, 251 bytes plus a four-byte character would reach 255, so only the 251
// bytes remain.
INSTANTIATE_TEST_SUITE_P(
    Cases, CutTest,
    ::testing::Values(CutCase{"Short", "abc", "abc"},
                      CutCase{"Exactly254", std::string(254, 'x'), std::string(254, 'x')},
                      CutCase{"Ascii300", std::string(300, 'x'), std::string(254, 'x')},
                      CutCase{"TwoByteSplit",
                              k253 + "\xc3\xa4"
                                     "b",
                              k253},
                      CutCase{"TwoByteEndsAt254",
                              std::string(252, 'a') + "\xc3\xa4"
                                                      "bc",
                              std::string(252, 'a') + "\xc3\xa4"},
                      CutCase{"ThreeByteSplit",
                              std::string(252, 'a') + "\xe2\x82\xac"
                                                      "z",
                              std::string(252, 'a')},
                      CutCase{"FourByteSplit",
                              std::string(251, 'a') + "\xf0\x9f\x98\x80"
                                                      "z",
                              std::string(251, 'a')}),
    [](const auto& info) { return std::string(info.param.name); });

// The beginning of the message is kept, and only the tail is lost to the cut.
TEST(LogText, LongSerialNumberInAWarningIsCut) {
  const std::string serial(300, 'S');
  const std::string text = FormatLogText(
      "reserve -- Spektrometer %s konnte nicht reserviert werden, !valid", serial.c_str());
  EXPECT_EQ(text.size(), kLogTextBytes);
  EXPECT_EQ(text.rfind("reserve -- Spektrometer SSS", 0), 0u);
}

// The process id in the name keeps parallel test processes from sharing files.
// ::testing::TempDir() ends with a separator.
std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + "prismol_" + std::to_string(::getpid()) + "_" + name;
}

// Configure exports korvald.logs, so ${korvald.logs} places the log file in the given directory.
// Append=false starts the file empty, and the pattern "%c %p %m%n" gives the "logger level
// message" lines that the finds look for.
std::string FileConfig(const std::string& fileName) {
  return "<?xml version=\"1.0\"?>\n"
         "<log4j:configuration xmlns:log4j=\"http://jakarta.apache.org/log4j/\">\n"
         "  <appender name=\"file\" class=\"org.apache.log4j.FileAppender\">\n"
         "    <param name=\"File\" value=\"${korvald.logs}/" +
         fileName +
         "\"/>\n"
         "    <param name=\"Append\" value=\"false\"/>\n"
         "    <layout class=\"org.apache.log4j.PatternLayout\"><param name=\"ConversionPattern\" "
         "value=\"%c %p %m%n\"/></layout>\n"
         "  </appender>\n"
         "  <root><priority value=\"info\"/><appender-ref ref=\"file\"/></root>\n"
         "</log4j:configuration>\n";
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A second Configure replaces the first file's appenders, so each message lands only in the file
// configured when it was written.
TEST(ProcessLogger, AnotherConfigurationFileTakesOver) {
  const std::string directory = ::testing::TempDir();
  const std::string firstConfig = TempPath("first.xml");
  const std::string secondConfig = TempPath("second.xml");
  const std::string firstLog = "prismol_first_" + std::to_string(::getpid()) + ".log";
  const std::string secondLog = "prismol_second_" + std::to_string(::getpid()) + ".log";
  std::ofstream(firstConfig) << FileConfig(firstLog);
  std::ofstream(secondConfig) << FileConfig(secondLog);
  ProcessLogger::Instance().Configure(firstConfig, directory);
  EXPECT_EQ(std::string(std::getenv("korvald.logs")), directory);
  EXPECT_EQ(std::string(std::getenv("korvald.logs.prefix")), "Prismol");
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kWarn, "erste %d", 1);
  // The root level of the file does not hold back a bridge logger (level ALL).
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kDebug, "unter der Wurzelstufe");
  ProcessLogger::Instance().Configure(secondConfig, directory);
  PRISMOL_LOG(SpectrometerLog(), LogLevel::kWarn, "zweite %d", 2);
  const std::string first = ReadAll(directory + firstLog);
  const std::string second = ReadAll(directory + secondLog);
  EXPECT_NE(first.find("Prismol.Spectrometer WARN erste 1"), std::string::npos) << first;
  EXPECT_EQ(first.find("zweite"), std::string::npos);
  EXPECT_NE(first.find("Prismol.Spectrometer DEBUG unter der Wurzelstufe"), std::string::npos);
  EXPECT_NE(second.find("Prismol.Spectrometer WARN zweite 2"), std::string::npos) << second;
  for (const std::string& path :
       {firstConfig, secondConfig, directory + firstLog, directory + secondLog}) {
    std::remove(path.c_str());
  }
}

// The missing file and the unparsable one both end with a single root appender. Only the
// unparsable one prints the parser message on stdout. resetConfiguration() runs each time so
// appenders from earlier tests are not counted.
TEST(ProcessLogger, MissingOrUnparsableFileGivesTheConsoleConfiguration) {
  for (const bool unparsable : {false, true}) {
    const std::string config = TempPath(unparsable ? "broken.xml" : "missing.xml");
    if (unparsable) std::ofstream(config) << "<log4j:configuration><appender";
    log4cxx::LogManager::resetConfiguration();
    ::testing::internal::CaptureStdout();
    ProcessLogger::Instance().Configure(config, "/tmp");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Exception beim parsen mit dem DOMConfigurator, nehme BasicConfigurator") !=
                  std::string::npos,
              unparsable)
        << out;
    EXPECT_EQ(log4cxx::Logger::getRootLogger()->getAllAppenders().size(), 1u);
    std::remove(config.c_str());
  }
}

// PRISMOL_LOG checks the level before it evaluates its arguments, so counted() runs only for the
// ERROR line.
TEST(PrivateLogger, LevelIsTestedBeforeFormatting) {
  auto logs = CaptureLogs();
  log4cxx::LogManager::getLoggerRepository()->setThreshold(log4cxx::Level::getInfo());
  int formatted = 0;
  auto counted = [&] { return ++formatted; };
  PRISMOL_LOG(SpectrumLog(), LogLevel::kTrace, "trace %d", counted());
  PRISMOL_LOG(SpectrumLog(), LogLevel::kDebug, "debug %d", counted());
  EXPECT_EQ(formatted, 0);
  PRISMOL_LOG(SpectrumLog(), LogLevel::kError, "error %d", counted());
  EXPECT_EQ(formatted, 1);
  EXPECT_TRUE(logs->Has("ERROR", "error 1"));
  // The threshold goes back to ALL so that later tests are not filtered by this one.
  log4cxx::LogManager::getLoggerRepository()->setThreshold(log4cxx::Level::getAll());
  // Every bridge logger is at ALL, whatever the file gave it.
  PRISMOL_LOG(SpectrumLog(), LogLevel::kTrace, "trace %d", 2);
  EXPECT_TRUE(logs->Has("TRACE", "trace 2"));
  EXPECT_EQ(log4cxx::Logger::getLogger("Prismol.Spectrum")->getLevel(), log4cxx::Level::getAll());
}

// Each level's check answers by the repository's threshold and each level's
// write gives a line of that level, whatever level the threshold stands at.
TEST(PrivateLogger, EachLevelChecksAndWritesItsOwnLevel) {
  struct Level {
    const char* name;
    log4cxx::LevelPtr level;
    bool (PrivateLogger::*check)();
    void (PrivateLogger::*write)(const std::string&) noexcept;
  };
  // The levels are listed in rising order, so the check at index k is enabled exactly when k >=
  // threshold. With the threshold at WARN (index 3), WARN, ERROR and FATAL pass, which gives 6 - 3
  // = 3 lines.
  const Level levels[] = {
      {"TRACE", log4cxx::Level::getTrace(), &PrivateLogger::IsTraceEnabled, &PrivateLogger::Trace},
      {"DEBUG", log4cxx::Level::getDebug(), &PrivateLogger::IsDebugEnabled, &PrivateLogger::Debug},
      {"INFO", log4cxx::Level::getInfo(), &PrivateLogger::IsInfoEnabled, &PrivateLogger::Info},
      {"WARN", log4cxx::Level::getWarn(), &PrivateLogger::IsWarnEnabled, &PrivateLogger::Warn},
      {"ERROR", log4cxx::Level::getError(), &PrivateLogger::IsErrorEnabled, &PrivateLogger::Error},
      {"FATAL", log4cxx::Level::getFatal(), &PrivateLogger::IsFatalEnabled, &PrivateLogger::Fatal},
  };
  auto logs = CaptureLogs();
  PrivateLogger logger("Prismol.EachLevel");
  for (std::size_t threshold = 0; threshold < std::size(levels); ++threshold) {
    SCOPED_TRACE(levels[threshold].name);
    log4cxx::LogManager::getLoggerRepository()->setThreshold(levels[threshold].level);
    logs->Clear();
    for (std::size_t k = 0; k < std::size(levels); ++k) {
      const Level& l = levels[k];
      EXPECT_EQ((logger.*l.check)(), k >= threshold) << l.name;
      (logger.*l.write)(std::string("line ") + l.name);
      EXPECT_EQ(logs->Has(l.name, std::string("line ") + l.name), k >= threshold) << l.name;
    }
    EXPECT_EQ(logs->Lines().size(), std::size(levels) - threshold);
  }
  log4cxx::LogManager::getLoggerRepository()->setThreshold(log4cxx::Level::getAll());
}

// Eight threads fetch the same logger for the first time at once, and every one must find it
// enabled.
TEST(PrivateLogger, ConcurrentFirstFetchesEndWithOneLogger) {
  CaptureLogs();
  PrivateLogger logger("Prismol.ConcurrentFetch");
  std::atomic<int> enabled{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (logger.IsTraceEnabled()) ++enabled;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(enabled.load(), 8);
}

// --- roles that need a process of their own (logging never unconfigures) --

void ChildRole() {
  // Runs in a child process whose role variable picks the case. Each Report becomes one line that
  // the parent reads with ReadLine. Capturing stdout turns console output into reported lines, so
  // it does not mix with them.
  const std::string name(std::getenv(kRoleVariable));
  ::testing::internal::CaptureStdout();
  if (name == "unconfigured") {
    const bool enabled = JniCallsLog().IsWarnEnabled();
    JniCallsLog().Warn("nicht geschrieben");
    const std::string out = ::testing::internal::GetCapturedStdout();
    Report(std::string(enabled ? "enabled" : "disabled"));
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) Report(line);
  } else if (name == "paths") {
    // "korvald.logs=" is 13 bytes, so dir254 has 241 bytes and the variable text comes to exactly
    // 254. One more 'd' makes 255. The attempts run in order: a 255-byte file, then a 255-byte
    // directory, then 254 bytes of each. Only the last is accepted.
    const std::string dir254(254 - std::string("korvald.logs=").size(), 'd');
    const std::vector<std::pair<std::string, std::string>> attempts = {
        {std::string(255, 'f'), "/tmp"},
        {"/nonexistent.xml", dir254 + "d"},
        {std::string(254, 'f'), dir254}};
    for (const auto& [file, directory] : attempts) {
      ProcessLogger::Instance().Configure(file, directory);
      Report(ProcessLogger::Instance().Configured() ? "configured" : "unconfigured");
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    // to_string(true) gives "1" when both refusals printed their line one after the other.
    Report(std::to_string(out.find("Logging-Pfad zu lang...\nLogging-Pfad zu lang...\n") !=
                          std::string::npos));
  } else if (name == "shutdown") {
    auto logs = CaptureLogs();
    // A pause of 0 keeps Shutdown from waiting. The FATAL line after it must reach no appender, so
    // the count is 0.
    platform::SetTimingOverrides("prismol.logShutdownPause=0");
    ProcessLogger::Instance().Shutdown();
    PRISMOL_LOG(AppLog(), LogLevel::kFatal, "nach dem Ende");
    ::testing::internal::GetCapturedStdout();
    Report(std::to_string(logs->Lines().size()));
  }
}
// Registered during static initialisation, so the role exists before any test starts a child. The
// value itself is never read.
[[maybe_unused]] const bool kChildRoleRegistered = platform::testing::RegisterChildRole(
    "PrismolChild", "Role", kRoleVariable, &ChildRole, __FILE__, __LINE__);

// IsWarnEnabled on an unconfigured logger answers disabled and prints two console lines. The
// following Warn fetches the logger again, which prints the first line once more.
TEST(ProcessLogger, BeforeConfigurationEveryCheckWritesTwoConsoleLines) {
  PrivateObjects objects;
  Child child("unconfigured", objects.Suffix());
  EXPECT_EQ(child.ReadLine(), "disabled");
  EXPECT_EQ(child.ReadLine(), "Logger Prismol.JNICalls konnte noch nicht angelegt werden");
  EXPECT_EQ(child.ReadLine(), "WarnLogger ist NULL");
  EXPECT_EQ(
      child.ReadLine(),
      "Logger Prismol.JNICalls konnte noch nicht angelegt werden");  // the write fetches again
  EXPECT_EQ(child.Finish(), 0);
}

// Lines in the order of the three attempts in the "paths" role, then the check for the two
// repeated messages.
TEST(ProcessLogger, PathsOf255BytesAreRefused) {
  PrivateObjects objects;
  Child child("paths", objects.Suffix());
  EXPECT_EQ(child.ReadLine(), "unconfigured");
  EXPECT_EQ(child.ReadLine(), "unconfigured");
  EXPECT_EQ(child.ReadLine(), "configured");
  EXPECT_EQ(child.ReadLine(), "1");
  EXPECT_EQ(child.Finish(), 0);
}

// The child reports how many lines were captured after Shutdown, and the parent expects none.
TEST(ProcessLogger, NothingIsLoggedAfterShutdown) {
  PrivateObjects objects;
  Child child("shutdown", objects.Suffix());
  EXPECT_EQ(child.ReadLine(), "0");
  EXPECT_EQ(child.Finish(), 0);
}

}  // namespace
}  // namespace prismol::testing
