// The process's log4cxx configuration and the source of its loggers.
//
// Until the first configure, no logger is handed out and every request is
// answered with a console notice.  Configuring again (another start with
// another file) replaces the configuration.
#pragma once

#include <log4cxx/logger.h>

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/timing.hpp"

namespace prismol {

// Pause before logging is shut down, so that asynchronous appenders drain.
inline constexpr platform::Timing kLogShutdownPause{"prismol", "logShutdownPause", 1000};
// Longest wait of the shutdown for the lines other threads are writing.
inline constexpr platform::Timing kLogDrainWait{"prismol", "logDrainWait", 5000};

// Longest configuration file name and "korvald.logs=" entry, in bytes.
inline constexpr std::size_t kMaxLogPathBytes = 254;

class ProcessLogger {
 public:
  static ProcessLogger& Instance();

  // Configures log4cxx from `configFile`, with the log directory put into
  // the environment as "korvald.logs" (and "korvald.logs.prefix=Prismol").
  // A missing file gives the console configuration, an unparsable one a
  // notice and the console configuration; a name or entry of 255 bytes or
  // more a notice and no change.
  void Configure(std::string_view configFile, std::string_view logDirectory);

  // The logger of `name` at level ALL, or empty (with a console line) while
  // logging is not configured.
  log4cxx::LoggerPtr GetLogger(const std::string& name);

  // Pauses (timing table), closes log4cxx to further lines and waits for
  // those being written, resets the configuration, silences the repository
  // and shuts log4cxx down; swallows every failure.  Only once, and only
  // after a configure: log4cxx is never started for its end.
  void Shutdown() noexcept;

  // What runs when the process ends or the bridge is unloaded (by default
  // Shutdown), once.  It must run before log4cxx's own process-wide objects
  // are destroyed (exit() destroys them on the thread that ends the
  // process, while the window threads and the host's other threads may
  // still log): it is registered after them, as a static destructor of
  // this library is, so it runs before them.  Each configure registers it
  // after making the objects a log line uses, and again after the first
  // line it writes (which makes the appenders' objects).
  void SetExitAction(void (*action)()) noexcept;

  bool Configured() const;

  // A thread's use of log4cxx: while one is held, log4cxx is not shut
  // down; none is had once the shutdown began (nothing is logged then).
  class Use {
   public:
    explicit Use(ProcessLogger& logger) noexcept;
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    explicit operator bool() const noexcept { return held_; }

   private:
    ProcessLogger& logger_;
    bool held_;
  };

  // After a line was handed to log4cxx: the first line of a configuration
  // registers the exit action once more.
  void LineWritten() noexcept;

 private:
  ProcessLogger() = default;
  // Registers the exit action with this library's static destructors.
  static void RegisterExitAction() noexcept;
  static void AtExit() noexcept;
  // Closes log4cxx to new uses and waits until the current ones ended.
  void CloseUses() noexcept;

  mutable std::mutex mutex_;
  std::string configFile_;
  std::string logsVariable_;
  bool configured_ = false;
  bool shutDown_ = false;
  void (*exitAction_)() = nullptr;
  std::atomic<bool> exitActionRan_{false};
  std::atomic<bool> lineWritten_{true};
  std::atomic<bool> closed_{false};
  std::atomic<int> uses_{0};
};

}  // namespace prismol
