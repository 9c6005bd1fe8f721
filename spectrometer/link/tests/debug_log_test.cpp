// The debug log: masks, the line, the formatter and the notice sink.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/notice.hpp"
#include "spectrometer/link/debug_log.hpp"
#include "spectrometer/link/log_format.hpp"
#include "spectrometer/link/tests/log_capture.hpp"
#include "spectrometer/link/tests/log_file_testing.hpp"

namespace spectrometer::link {
namespace {

using testing::CaptureStderr;
using testing::CountOf;
using testing::FileText;
using testing::LogCapture;
using testing::ScratchDirectory;
using Log = Debug<Hx2040Form>;

// True only for a Debug type whose DebugLog accepts a string_view argument; used to tell the two
// forms apart at compile time.
template <class D>
concept HasTextForm = requires {
  D::DebugLog(0, "%s", std::string_view("x"));
};

// Whether `line` is "HMQ[hhmmss.cc]: " + `message` + line feed.
bool HasShape(const std::string& line, const std::string& message) {
  // The template's '0' characters mark the positions that must be digits; every other character
  // must match exactly.
  const std::string digits = "HMQ[000000.00]: ";
  // Length is prefix plus message plus one line feed, so a line with trailing extra text fails
  // here.
  if (line.size() != digits.size() + message.size() + 1 || line.back() != '\n') return false;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const bool isDigit = line[i] >= '0' && line[i] <= '9';
    if (digits[i] == '0' ? !isDigit : line[i] != digits[i]) return false;
  }
  return line.compare(digits.size(), message.size(), message) == 0;
}

// A mask of 0 turns off even the error category, which otherwise is written whatever the mask
// holds.
TEST(DebugLog, MaskZeroWritesNothingNotEvenErrors) {
  LogCapture log(0);
  Log::DebugLog(category::kError, "error line");
  Log::DebugLog(category::kLink, "link line");
  Log::DebugLog(category::kEngine, "value %d", 5);
  EXPECT_TRUE(log.Lines().empty());
}

TEST(DebugLog, OnlyTheCategoriesOfTheMaskAndErrorsAreWritten) {
  LogCapture log(static_cast<std::uint32_t>(category::kLink));
  const std::int32_t categories[] = {
      category::kError,       category::kLink,      category::kBaudRate, category::kReceive,
      category::kFrameSend,   category::kPort,      category::kEngine,   category::kManager,
      category::kMeasurement, category::kConnection};
  for (const std::int32_t c : categories) Log::DebugLog(c, "category %d", c);
  // Per this expectation, kError writes as -1 and kLink as 4; only those two of the ten categories
  // pass a kLink mask.
  EXPECT_EQ(log.Messages(), (std::vector<std::string>{"category -1", "category 4"}));
}

TEST(DebugLog, EachFormHasItsOwnMask) {
  LogCapture log(0);
  // Setting only the older form's mask leaves the newer form's at 0, so only the older form's line
  // is written.
  Debug<Hx110Form>::SetMask(static_cast<std::uint32_t>(category::kPort));
  Log::DebugLog(category::kPort, "newer");
  Debug<Hx110Form>::DebugLog(category::kPort, "older");
  EXPECT_EQ(log.Messages(), (std::vector<std::string>{"older"}));
  static_assert(HasTextForm<Log>);
  static_assert(!HasTextForm<Debug<Hx110Form>>, "the older form has three forms only");
}

TEST(DebugLog, TheTextFormWritesPercentSignsUnchanged) {
  LogCapture log;
  // With no arguments the format is written as text, so conversion signs stay as they are.
  Log::DebugLog(category::kEngine, "50% done %d %s %n");
  EXPECT_EQ(log.Messages(), (std::vector<std::string>{"50% done %d %s %n"}));
}

TEST(DebugLog, ALongNameIsCutSoTheLineHoldsAt127Characters) {
  LogCapture log;
  const std::string name(200, 'n');
  Log::DebugLog(category::kManager, "Device::Connect: %s", name);
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  // The whole line, prefix and line feed included, is cut to one less than the buffer size, 127 as
  // the test name says.
  EXPECT_EQ(lines[0].size(), kLogLineBuffer - 1);
  EXPECT_EQ(lines[0].back(), '\n');
  EXPECT_NE(lines[0].find("Device::Connect: nnn"), std::string::npos);
}

TEST(DebugLog, EveryLineStartsWithTheTimePrefix) {
  LogCapture log;
  Log::DebugLog(category::kEngine, "x");
  Log::DebugLog(category::kEngine, "a %d b %d", 1, 2);
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(HasShape(lines[0], "x")) << lines[0];
  EXPECT_TRUE(HasShape(lines[1], "a 1 b 2")) << lines[1];
  // A letter in a digit position must fail the shape check.
  EXPECT_FALSE(HasShape("HMQ[0905a7.03]: x\n", "x"));
  const platform::LocalTime t{2026, 12, 15, 2, 9, 5, 7, 30, 3};
  // The prefix writes hour, minute, second and hundredths as two digits each, here 09, 05, 07 and
  // 03.
  EXPECT_EQ(LogPrefix(t), "HMQ[090507.03]: ");
  EXPECT_EQ(ComposeLogLine(t, "m"), "HMQ[090507.03]: m\n");
}

TEST(LogFormatter, ConversionsTakeTheWidthTheyName) {
  struct Row {
    const char* format;
    std::vector<std::int64_t> integers;
    const char* text;
    const char* expected;
  };
  // Each row shows a rule: length modifiers narrow the value (200 as %hhd gives -56, 70000 as %hu
  // gives 4464, and long is 32 bits wide); a conversion with no argument left, or of an
  // unsupported kind, is written unchanged; the text argument fills only the first %s, so later %s
  // conversions stay as they are.
  const Row rows[] = {
      {"%d", {-5}, nullptr, "-5"},
      {"%lx", {-1}, nullptr, "ffffffff"},
      {"%lu", {-1}, nullptr, "4294967295"},
      {"%ld", {0xFFFFFFFFll}, nullptr, "-1"},
      {"%llx", {-1}, nullptr, "ffffffffffffffff"},
      {"%hhd", {200}, nullptr, "-56"},
      {"%hu", {70000}, nullptr, "4464"},
      {"%02x %02x", {10, 255}, nullptr, "0a ff"},
      {"%5d|%-5d|", {42, 42}, nullptr, "   42|42   |"},
      {"%X", {0xABC}, nullptr, "ABC"},
      {"%c", {'Q'}, nullptr, "Q"},
      {"%d %d", {5}, nullptr, "5 %d"},
      {"%s", {7}, nullptr, "%s"},
      {"%n %p %f", {1}, nullptr, "%n %p %f"},
      {"100%% %d", {3}, nullptr, "100% 3"},
      {"end %", {}, nullptr, "end %"},
      {"%#d", {4}, nullptr, "4"},
      {"%s/%s", {}, "ab", "ab/%s"},
      {"[%5s][%.1s][%-3s]", {}, "ab", "[   ab][%.1s][%-3s]"},
      {"%d %s", {}, "t", "%d t"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.format);
    // A null row text means no text argument at all, which differs from an empty one.
    const std::string_view text = row.text == nullptr ? std::string_view() : row.text;
    EXPECT_EQ(
        FormatLogMessage(row.format, row.integers, row.text == nullptr ? nullptr : &text, 200),
        row.expected);
  }
  // A precision on %s works only when there is text to fill it.
  EXPECT_EQ(FormatLogMessage("%.2s", {}, nullptr, 200), "%.2s");
  const std::string_view abc = "abc";
  EXPECT_EQ(FormatLogMessage("%.2s", {}, &abc, 200), "ab");
  // The last argument caps the result: "abcdef" limited to 3 gives "abc".
  EXPECT_EQ(FormatLogMessage("abcdef", {}, nullptr, 3), "abc");
  // A width of 200 is clamped, so the result has 127 characters rather than 200.
  EXPECT_EQ(FormatLogMessage("%200d", std::vector<std::int64_t>{1}, nullptr, 500).size(), 127u)
      << "width at most 127";
}

TEST(DebugLog, ThreadsNeverMixInsideALine) {
  LogCapture log;
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i)
        Log::DebugLog(category::kReceive, "thread %d line %d ........................", t, i);
    });
  }
  for (auto& thread : threads) thread.join();
  // Every line arrives whole: each (thread, line) pair once, in its shape.
  std::vector<std::vector<int>> seen(kThreads, std::vector<int>(kLines, 0));
  for (const std::string& line : log.Lines()) {
    int t = -1;
    int i = -1;
    // Skipping 16 characters skips the "HMQ[hhmmss.cc]: " prefix.
    ASSERT_EQ(std::sscanf(line.c_str() + 16, "thread %d line %d", &t, &i), 2) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads && i >= 0 && i < kLines) << line;
    const std::string message =
        "thread " + std::to_string(t) + " line " + std::to_string(i) + " " + std::string(24, '.');
    // A line interleaved with another thread's would fail either the scan above or this shape
    // check.
    ASSERT_TRUE(HasShape(line, message)) << line;
    ++seen[t][i];
  }
  // Each pair counted exactly once means no line was lost or written twice.
  for (const auto& lines : seen) {
    for (int n : lines) EXPECT_EQ(n, 1);
  }
}

// What a log file that is not a regular file of this user leaves behind:
// the lines on stderr, one notice for all of them, and the file untouched.
TEST(DebugLogFile, OnlyARegularFileOfThisUserIsWrittenAndNothingWaits) {
  // Each case builds a different non-regular target at the log path and then checks that it was
  // left as it was.
  struct Case {
    const char* name;
    // Makes the place the log is pointed at; returns what must stay
    // unchanged (checked by `untouched`).
    std::function<void(const ScratchDirectory&, const std::string& log)> make;
    std::function<void(const ScratchDirectory&, const std::string& log)> untouched;
  };
  // Shared by reference between the second case's two lambdas, which open and close the FIFO's
  // reading end.
  int reader = -1;  // the FIFO's reading end, when the case opens one
  const Case cases[] = {
      {"FIFO without a reader",
       [](const ScratchDirectory&, const std::string& log) {
         // With no reader, a blocking open of this FIFO for writing would wait, and the test
         // requires that nothing waits.
         ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
       },
       [](const ScratchDirectory&, const std::string& log) {
         struct stat st {};
         ASSERT_EQ(::lstat(log.c_str(), &st), 0);
         EXPECT_TRUE(S_ISFIFO(st.st_mode));
       }},
      {"FIFO with a reader",
       [&reader](const ScratchDirectory&, const std::string& log) {
         ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
         // O_NONBLOCK lets the reading end open without waiting for a writer.
         reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK);
         ASSERT_GE(reader, 0);
       },
       [&reader](const ScratchDirectory&, const std::string&) {
         char byte = 0;
         // A read of 0 or -1 means nothing arrived; a positive count means a log line reached the
         // FIFO.
         EXPECT_LE(::read(reader, &byte, 1), 0) << "a line reached the FIFO";
         ::close(reader);
         reader = -1;
       }},
      {"symbolic link to a file of this user",
       [](const ScratchDirectory& dir, const std::string& log) {
         const std::string target = dir / "target";
         const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
         ASSERT_GE(fd, 0);
         ::fchmod(fd, 0644);
         ::close(fd);
         // The log path is a link to a regular file of this user; it must still be refused rather
         // than followed.
         ASSERT_EQ(::symlink(target.c_str(), log.c_str()), 0);
       },
       [](const ScratchDirectory& dir, const std::string&) {
         struct stat st {};
         ASSERT_EQ(::stat((dir / "target").c_str(), &st), 0);
         EXPECT_EQ(st.st_size, 0) << "a line went through the link";
         EXPECT_EQ(st.st_mode & 07777, 0644u);
       }},
      {"dangling symbolic link",
       [](const ScratchDirectory& dir, const std::string& log) {
         // Following this link with file creation would create "missing", which the check forbids.
         ASSERT_EQ(::symlink((dir / "missing").c_str(), log.c_str()), 0);
       },
       [](const ScratchDirectory& dir, const std::string&) {
         EXPECT_FALSE(std::filesystem::exists(dir / "missing")) << "the link's target was created";
       }},
      {"directory",
       [](const ScratchDirectory&, const std::string& log) {
         ASSERT_EQ(::mkdir(log.c_str(), 0700), 0);
       },
       [](const ScratchDirectory&, const std::string& log) {
         EXPECT_TRUE(std::filesystem::is_directory(log));
         EXPECT_TRUE(std::filesystem::is_empty(log));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    const std::string log = dir / "log";
    c.make(dir, log);
    // A failed ASSERT inside make only returns from the lambda, so the failure is checked here.
    if (::testing::Test::HasFatalFailure()) return;
    LogCapture capture;  // sets the masks; the variable is set below
    // Set after LogCapture, this overrides the temporary file it chose.
    ASSERT_EQ(::setenv(kDebugLogFileVariable, log.c_str(), 1), 0);
    // The sink makes the refusal notice appear, and the count below requires exactly one notice
    // for both lines.
    Log::InstallNoticeSink();
    const std::string err = CaptureStderr([] {
      Log::DebugLog(category::kEngine, "first line %d", 1);
      Log::DebugLog(category::kEngine, "second line %d", 2);
    });
    // Clears the sink so it does not carry over into the next case or test.
    platform::SetNoticeSink(nullptr);
    EXPECT_EQ(CountOf(err, "first line 1\n"), 1u) << err;
    EXPECT_EQ(CountOf(err, "second line 2\n"), 1u) << err;
    EXPECT_EQ(CountOf(err, "hx2040: Debug log: "), 1u) << err;
    EXPECT_EQ(CountOf(err, log), 1u) << "the notice names the file: " << err;
    c.untouched(dir, log);
  }
  // A device, named directly: the line is not lost in it.
  {
    // A device named directly is refused as well: the line goes to stderr and the notice names the
    // device.
    LogCapture capture;
    ASSERT_EQ(::setenv(kDebugLogFileVariable, "/dev/null", 1), 0);
    const std::string err = CaptureStderr([] { Log::DebugLog(category::kEngine, "to a device"); });
    EXPECT_EQ(CountOf(err, "to a device\n"), 1u) << err;
    EXPECT_EQ(CountOf(err, "/dev/null"), 1u) << err;
  }
  // Closes the FIFO's reading end if it is still open at this point.
  if (reader >= 0) ::close(reader);
}

TEST(DebugLogFile, ANewFileIsCreatedForThisUserOnlyAndAppendedTo) {
  ScratchDirectory dir;
  const std::string log = dir / "new.log";
  LogCapture capture;
  ASSERT_EQ(::setenv(kDebugLogFileVariable, log.c_str(), 1), 0);
  // The umask is restored right after the capture, and only then checked.
  const mode_t saved = ::umask(0);  // the mode comes from the library alone
  const std::string err = CaptureStderr([] {
    Log::DebugLog(category::kEngine, "one");
    Log::DebugLog(category::kEngine, "two %d", 2);
  });
  ::umask(saved);
  // An accepted file produces no notice and nothing on stderr.
  EXPECT_EQ(err, "");
  struct stat st {};
  ASSERT_EQ(::lstat(log.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  const std::string text = FileText(log);
  EXPECT_EQ(CountOf(text, "]: one\n"), 1u) << text;
  EXPECT_EQ(CountOf(text, "]: two 2\n"), 1u) << text;
}

TEST(DebugLogFile, AFileOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  ScratchDirectory dir;
  const std::string log = dir / "theirs.log";
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);
  constexpr uid_t kOtherUser = 65534;
  // Giving the file to a different uid needs root, which is why the test is skipped otherwise.
  ASSERT_EQ(::chown(log.c_str(), kOtherUser, kOtherUser), 0);
  LogCapture capture;
  ASSERT_EQ(::setenv(kDebugLogFileVariable, log.c_str(), 1), 0);
  const std::string err = CaptureStderr([] { Log::DebugLog(category::kEngine, "not theirs"); });
  EXPECT_EQ(CountOf(err, "not theirs\n"), 1u) << err;
  // The refused file stays empty, and the line goes to stderr instead.
  EXPECT_EQ(FileText(log), "");
}

// After a refused file, a file that can be used is written again, and a
// later refusal is told again.
TEST(DebugLogFile, ARefusalIsToldAgainAfterTheFileWasUsable) {
  ScratchDirectory dir;
  const std::string log = dir / "log";
  // A directory at the log path is refused; the refusal is noticed once for two lines.
  ASSERT_EQ(::mkdir(log.c_str(), 0700), 0);
  LogCapture capture;
  ASSERT_EQ(::setenv(kDebugLogFileVariable, log.c_str(), 1), 0);
  std::string err = CaptureStderr([] {
    Log::DebugLog(category::kEngine, "a");
    Log::DebugLog(category::kEngine, "b");
  });
  EXPECT_EQ(CountOf(err, "Debug log: "), 1u) << err;
  // With the directory gone, a regular file is created and written without any notice.
  ASSERT_EQ(::rmdir(log.c_str()), 0);
  err = CaptureStderr([] { Log::DebugLog(category::kEngine, "c"); });
  EXPECT_EQ(err, "");
  EXPECT_EQ(CountOf(FileText(log), "]: c\n"), 1u);
  ASSERT_EQ(::unlink(log.c_str()), 0);
  // A directory again is a fresh refusal, so the notice appears again.
  ASSERT_EQ(::mkdir(log.c_str(), 0700), 0);
  err = CaptureStderr([] { Log::DebugLog(category::kEngine, "d"); });
  EXPECT_EQ(CountOf(err, "Debug log: "), 1u) << err;
  EXPECT_EQ(CountOf(err, "d\n"), 1u) << err;
}

TEST(DebugLog, NoticesArriveAsErrorLinesOnceWhereverTheLogGoes) {
  {
    // Even with a mask that lacks the error category, the notice is logged as an error line,
    // prefixed by its kind.
    LogCapture log(static_cast<std::uint32_t>(category::kLink));
    Log::InstallNoticeSink();
    const std::string err =
        CaptureStderr([] { platform::Notice("hx2040", "Error", "notice to the file"); });
    EXPECT_EQ(CountOf(err, "notice to the file"), 1u);
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"Error: notice to the file"}));
  }
  {
    // With the mask at 0, the sink writes nothing to the log file.
    LogCapture log(0);
    Log::InstallNoticeSink();
    CaptureStderr([] { platform::Notice("hx2040", "Error", "logging off"); });
    EXPECT_TRUE(log.Lines().empty());
  }
  // The log on stderr: the notice's own line is the only one.
  ASSERT_EQ(::unsetenv(kDebugLogFileVariable), 0);
  Log::SetMask(0xFFFFFFFFu);
  Log::InstallNoticeSink();
  const std::string err =
      CaptureStderr([] { platform::Notice("hx2040", "Error", "notice on stderr"); });
  Log::SetMask(0);
  EXPECT_EQ(CountOf(err, "notice on stderr"), 1u);
  platform::SetNoticeSink(nullptr);
}

}  // namespace
}  // namespace spectrometer::link
