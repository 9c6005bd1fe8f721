// The process's log4cxx configuration and the source of its loggers.
//
// Until the first configure, no logger is handed out and every request is
// answered with a console notice.  Configuring again (another start with
// another file) replaces the configuration.
#pragma once

#include <log4cxx/logger.h>

#include <mutex>
#include <string>
#include <string_view>

#include "platform/timing.hpp"

namespace prismol {

// Pause before logging is shut down, so that asynchronous appenders drain.
inline constexpr platform::Timing kLogShutdownPause{"prismol", "logShutdownPause", 1000};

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

  // Pauses (timing table), resets the configuration, silences the
  // repository and shuts log4cxx down; swallows every failure.  Only once,
  // and only after a configure: log4cxx is never started for its end.
  void Shutdown() noexcept;

  // What runs when the process ends or the bridge is unloaded (by default
  // Shutdown).  The first configure registers it, after log4cxx has built its own
  // process-wide objects, so it runs before their destructors: a static
  // destructor of the bridge would find them gone and hang on a destroyed
  // lock.
  void SetExitAction(void (*action)()) noexcept;

  bool Configured() const;

 private:
  ProcessLogger() = default;
  mutable std::mutex mutex_;
  std::string configFile_;
  std::string logsVariable_;
  static void AtExit() noexcept;
  bool configured_ = false;
  bool shutDown_ = false;
  void (*exitAction_)() = nullptr;
};

}  // namespace prismol
