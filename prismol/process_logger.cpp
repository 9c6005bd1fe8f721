/*
 * A process-wide singleton that sets up log4cxx and hands out its loggers, with all state guarded
 * by one mutex. Configure checks both lengths before touching anything, puts the log directory
 * into the environment, configures from the XML file or falls back to the basic console setup, and
 * then registers the exit action once. GetLogger answers only between the first Configure and
 * Shutdown. Shutdown runs at most once, and AtExit calls either the action set by SetExitAction or
 * Shutdown.
 */
#include "prismol/process_logger.hpp"

#include <log4cxx/basicconfigurator.h>
#include <log4cxx/level.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/spi/loggerrepository.h>
#include <log4cxx/xml/domconfigurator.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/module.hpp"
#include "prismol/console.hpp"

namespace prismol {

namespace {
constexpr std::string_view kLogsEntryPrefix = "korvald.logs=";
constexpr const char* kLogsName = "korvald.logs";
constexpr const char* kLogsPrefixName = "korvald.logs.prefix";
constexpr const char* kLogsPrefixValue = "Prismol";

bool ConfigureFromFile(const std::string& file) {
  try {
    // Any exception from parsing counts as failure, so Configure can fall back to the basic
    // configuration.
    return log4cxx::xml::DOMConfigurator::configure(file) ==
           log4cxx::spi::ConfigurationStatus::Configured;
  } catch (...) {
    return false;
  }
}
}  // namespace

ProcessLogger& ProcessLogger::Instance() {
  static ProcessLogger instance;
  return instance;
}

void ProcessLogger::Configure(std::string_view configFile, std::string_view logDirectory) {
  // Checked before the lock and before any change, so a rejected call leaves the previous
  // configuration and environment as they were. For example, a 242-byte directory plus the 13-byte
  // "korvald.logs=" gives 255, which is rejected, while 241 bytes is accepted.
  if (configFile.size() > kMaxLogPathBytes ||
      kLogsEntryPrefix.size() + logDirectory.size() > kMaxLogPathBytes) {
    ConsoleLine("Logging-Pfad zu lang...");
    return;
  }
  std::lock_guard lock(mutex_);
  configFile_.assign(configFile);
  logsVariable_ = std::string(kLogsEntryPrefix).append(logDirectory);
  const std::string directory(logDirectory);
  ::setenv(kLogsName, directory.c_str(), 1);
  ::setenv(kLogsPrefixName, kLogsPrefixValue, 1);
  try {
    // Opening the file first separates a missing file, which silently gets the basic
    // configuration, from an unparsable one, which also gets a console notice.
    std::ifstream probe(configFile_);
    if (!probe.is_open()) {
      log4cxx::BasicConfigurator::configure();
    } else {
      probe.close();
      if (!ConfigureFromFile(configFile_)) {
        ConsoleLine("Exception beim parsen mit dem DOMConfigurator, nehme BasicConfigurator");
        log4cxx::BasicConfigurator::configure();
      }
    }
  } catch (...) {
    // The console configuration cannot fail in a way the bridge could mend.
  }
  // Set even when the catch swallowed a failure, so GetLogger hands out loggers from then on.
  configured_ = true;
  // Built after log4cxx's own statics, so it ends before them.
  static const platform::ExitAction atExit(&ProcessLogger::AtExit);
}

void ProcessLogger::SetExitAction(void (*action)()) noexcept {
  std::lock_guard lock(mutex_);
  exitAction_ = action;
}

// The action is read under the lock but called after the lock is released, because the default
// Shutdown locks the same non-recursive mutex itself.
void ProcessLogger::AtExit() noexcept {
  ProcessLogger& logger = Instance();
  void (*action)() = nullptr;
  {
    std::lock_guard lock(logger.mutex_);
    action = logger.exitAction_;
  }
  if (action != nullptr) {
    action();
  } else {
    logger.Shutdown();
  }
}

log4cxx::LoggerPtr ProcessLogger::GetLogger(const std::string& name) {
  {
    std::lock_guard lock(mutex_);
    // Before Configure or after Shutdown, this falls through to the console line, which is written
    // outside the lock.
    if (configured_ && !shutDown_) {
      try {
        log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger(name);
        if (logger) logger->setLevel(log4cxx::Level::getAll());
        return logger;
      } catch (...) {
        return {};
      }
    }
  }
  ConsoleLine("Logger " + name + " konnte noch nicht angelegt werden");
  return {};
}

bool ProcessLogger::Configured() const {
  std::lock_guard lock(mutex_);
  return configured_;
}

void ProcessLogger::Shutdown() noexcept {
  try {
    {
      std::lock_guard lock(mutex_);
      if (!configured_ || shutDown_) return;
    }
    // The pause runs without the lock so other callers are not blocked for its length. The flag is
    // checked again afterwards because another thread may have shut down during the pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(kLogShutdownPause.Ms()));
    std::lock_guard lock(mutex_);
    if (shutDown_) return;
    shutDown_ = true;
    log4cxx::LogManager::resetConfiguration();
    log4cxx::LogManager::getLoggerRepository()->setThreshold(log4cxx::Level::getOff());
    log4cxx::LogManager::shutdown();
  } catch (...) {
  }
}

}  // namespace prismol
