// Notices: one stderr line each, never waiting for input, line breaks
// escaped, handed to the library's sink.
#include "platform/notice.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/tests/child_process.hpp"

namespace platform {
namespace {

// With kOpenWithoutData the parent keeps the write end open while the child runs, so any read of
// stdin would block instead of seeing end of file.
enum class Stdin { kClosed, kOpenWithoutData };

// Runs `body` in a child whose stderr goes into a pipe and whose stdin is
// closed or a pipe that never delivers; returns the child's status and
// what it wrote to stderr.
std::pair<int, std::string> RunWithStderr(Stdin input, void (*body)()) {
  int err[2];
  int in[2];
  // A status of -1 with no text makes every expectation on the result fail.
  if (::pipe(err) != 0 || ::pipe(in) != 0) return {-1, {}};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(err[1], STDERR_FILENO);
    if (input == Stdin::kClosed) {
      ::close(STDIN_FILENO);
    } else {
      ::dup2(in[0], STDIN_FILENO);
    }
    // The body runs in the child, so the redirected stderr and any blocking read stay out of the
    // test process, and _exit skips the child's exit handlers.
    body();
    ::_exit(0);
  }
  ::close(err[1]);
  ::close(in[0]);
  // The parent waits before it reads, so all of the child's output must fit in the pipe. 200 lines
  // of 215 bytes come to 43,000 bytes.
  const int status = testing::WaitChild(child);
  ::close(in[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  // The parent has closed its write end and the child has exited, so read reaches end of file
  // after the last byte.
  while ((n = ::read(err[0], buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(err[0]);
  return {status, text};
}

std::vector<std::string> sinkCalls;

// Each call is recorded as "caption|text" so the whole sequence can be compared at once.
void Sink(std::string_view caption, std::string_view text) {
  sinkCalls.push_back(std::string(caption) + "|" + std::string(text));
}

TEST(Notice, OneEscapedLineOnStderrWhateverStdinIs) {
  for (Stdin input : {Stdin::kClosed, Stdin::kOpenWithoutData}) {
    const auto [status, text] = RunWithStderr(input, [] {
      Notice("hx2040", "HMQ_Init", "first line\nsecond line\r\n");
      Beep("fennick", "time-critical priority refused");
    });
    EXPECT_EQ(status, 0) << "the notice waited";
    EXPECT_EQ(text,
              "hx2040: HMQ_Init: first line\\nsecond line\\r\\n\n"
              "fennick: beep: time-critical priority refused\n");
  }
}

TEST(Notice, LinesOfSeveralThreadsNeverInterleave) {
  const auto [status, text] = RunWithStderr(Stdin::kClosed, [] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([t] {
        // Thread t fills its text with letter 'a' + t, so thread 2 writes 'c'.
        const std::string caption = "thread " + std::to_string(t);
        for (int i = 0; i < 50; ++i)
          Notice("lib", caption, std::string(200, static_cast<char>('a' + t)));
      });
    }
    for (std::thread& thread : threads) thread.join();
  });
  ASSERT_EQ(status, 0);
  std::size_t lines = 0;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1, ++lines) {
    const std::string line = text.substr(start, end - start);
    // "lib: thread 0: " is 15 bytes, so each line is 215 bytes; two writes mixed into one line
    // would change the length or mix the letters.
    ASSERT_EQ(line.size(), std::string("lib: thread 0: ").size() + 200) << line;
    // The fill letter names the thread, so 'c' must come with the caption "thread 2".
    const char fill = line.back();
    EXPECT_EQ(line, "lib: thread " + std::to_string(fill - 'a') + ": " + std::string(200, fill));
  }
  // Equality means the output ends with a newline and holds no partial line. The count is 4
  // threads times 50 notices.
  EXPECT_EQ(start, text.size());
  EXPECT_EQ(lines, 200u);
}

TEST(Notice, SinkGetsCaptionAndUnescapedText) {
  sinkCalls.clear();
  SetNoticeSink(&Sink);
  const int saved = ::dup(STDERR_FILENO);
  // Stderr goes to /dev/null while the sink is set, keeping these notices out of the test output;
  // the saved descriptor restores it afterwards.
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, STDERR_FILENO);
  Notice("lib", "Caption", "a\nb");
  Beep("lib", "why");
  SetNoticeSink(nullptr);
  // Sent after the sink is removed, so it must not appear in the recorded calls.
  Notice("lib", "after", "removed");
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(null);
  // The sink receives the raw text with its line break, and a Beep arrives with the caption
  // "beep".
  EXPECT_EQ(sinkCalls, (std::vector<std::string>{"Caption|a\nb", "beep|why"}));
}

}  // namespace
}  // namespace platform
