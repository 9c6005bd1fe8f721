/*
 * Holds the process's single log4cxx setup. Configure installs a file or console configuration
 * under the mutex, GetLogger hands out loggers only between a configure and the shutdown, and
 * Shutdown ends log4cxx once. Threads writing a line hold a Use, and Shutdown waits for these
 * through CloseUses after closing to new ones. The exit action is registered with this library's
 * static destructors after each configure and after the first line that follows it, and AtExit
 * runs it at most once however often it was registered.
 */
#include "prismol/log/process_logger.hpp"

#include <log4cxx/basicconfigurator.h>
#include <log4cxx/level.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/spi/loggerrepository.h>
#include <log4cxx/xml/domconfigurator.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "prismol/log/console.hpp"

namespace prismol {

namespace {
constexpr std::string_view kLogsEntryPrefix = "korvald.logs=";
constexpr const char* kLogsName = "korvald.logs";
constexpr const char* kLogsPrefixName = "korvald.logs.prefix";
constexpr const char* kLogsPrefixValue = "Prismol";

// Any exception while parsing counts as a failed configuration, like a status other than
// Configured, so the caller falls back to the console configuration.
bool ConfigureFromFile(const std::string& file) {
  try {
    return log4cxx::xml::DOMConfigurator::configure(file) ==
           log4cxx::spi::ConfigurationStatus::Configured;
  } catch (...) {
    return false;
  }
}
}  // namespace

// The C++ runtime's registration of static destructors, tied to this
// library (run at its unload, or at exit while it is loaded).
extern "C" int __cxa_atexit(void (*destructor)(void*), void* argument, void* module);
extern "C" void* __dso_handle;

ProcessLogger& ProcessLogger::Instance() {
  // Never destroyed: threads that still run while the process ends log
  // through it.
  static ProcessLogger* const instance = new ProcessLogger();
  return *instance;
}

void ProcessLogger::RegisterExitAction() noexcept {
  // A capture-free lambda converts to the plain function pointer the runtime takes, and its
  // argument goes unused. Destructors registered later run earlier, so each registration puts
  // AtExit before every static object made until then.
  __cxa_atexit([](void*) { AtExit(); }, nullptr, &__dso_handle);
}

// The count is raised before closed_ is read, while CloseUses sets closed_ before reading the
// count. Either this use sees the closing and backs out, or the shutdown sees the use and waits
// for it.
ProcessLogger::Use::Use(ProcessLogger& logger) noexcept : logger_(logger), held_(true) {
  logger_.uses_.fetch_add(1);
  if (logger_.closed_.load()) {
    logger_.uses_.fetch_sub(1);
    held_ = false;
  }
}

ProcessLogger::Use::~Use() {
  if (held_) logger_.uses_.fetch_sub(1);
}

void ProcessLogger::LineWritten() noexcept {
  // lineWritten_ starts true and each configure sets it false, so only the first line after a
  // configure registers again; before any configure nothing is registered here.
  if (!lineWritten_.exchange(true)) RegisterExitAction();
}

void ProcessLogger::CloseUses() noexcept {
  closed_.store(true);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kLogDrainWait.Ms());
  // Polls every millisecond; once kLogDrainWait has passed, the shutdown goes on even if uses
  // remain.
  while (uses_.load() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void ProcessLogger::Configure(std::string_view configFile, std::string_view logDirectory) {
  // Example: the 13-byte prefix plus a 242-byte directory makes 255 bytes, which is refused before
  // anything is changed.
  if (configFile.size() > kMaxLogPathBytes ||
      kLogsEntryPrefix.size() + logDirectory.size() > kMaxLogPathBytes) {
    ConsoleLine("Logging-Pfad zu lang...");
    return;
  }
  std::lock_guard lock(mutex_);
  configFile_.assign(configFile);
  logsVariable_ = std::string(kLogsEntryPrefix).append(logDirectory);
  // The variables are set before log4cxx is configured.
  const std::string directory(logDirectory);
  ::setenv(kLogsName, directory.c_str(), 1);
  ::setenv(kLogsPrefixName, kLogsPrefixValue, 1);
  try {
    // The file is opened only to learn whether it can be read; if it can't, the console
    // configuration follows without a notice.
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
  // Set even when the console configuration threw, so loggers are handed out from here on.
  configured_ = true;
  try {
    // The objects every line uses exist before the exit action is
    // registered, so they are destroyed after it ran.
    for (const log4cxx::LevelPtr& level :
         {log4cxx::Level::getTrace(), log4cxx::Level::getDebug(), log4cxx::Level::getInfo(),
          log4cxx::Level::getWarn(), log4cxx::Level::getError(), log4cxx::Level::getFatal(),
          log4cxx::Level::getAll(), log4cxx::Level::getOff()})
      static_cast<void>(level);
    static_cast<void>(log4cxx::LogManager::getLoggerRepository());
  } catch (...) {
  }
  // Registered after the objects above, so AtExit runs before they are destroyed; the reset lets
  // the first line of this configuration register once more.
  RegisterExitAction();
  lineWritten_.store(false);
}

void ProcessLogger::SetExitAction(void (*action)()) noexcept {
  std::lock_guard lock(mutex_);
  exitAction_ = action;
}

void ProcessLogger::AtExit() noexcept {
  ProcessLogger& logger = Instance();
  // Only the first of the several registrations acts.
  if (logger.exitActionRan_.exchange(true)) return;
  void (*action)() = nullptr;
  {
    std::lock_guard lock(logger.mutex_);
    // The action is copied under the lock but called outside it, because Shutdown locks the same
    // non-recursive mutex.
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
    if (configured_ && !shutDown_) {
      try {
        log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger(name);
        // Each call sets the level again, also on a logger of that name handed out before.
        if (logger) logger->setLevel(log4cxx::Level::getAll());
        return logger;
      } catch (...) {
        return {};
      }
    }
  }
  // Reached before any configure and after the shutdown alike.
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
    // The pause runs without the lock, so other threads can still get loggers and write lines
    // meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(kLogShutdownPause.Ms()));
    std::lock_guard lock(mutex_);
    // Another Shutdown may have finished during the pause.
    if (shutDown_) return;
    shutDown_ = true;
    // shutDown_ is already set, so no new logger is handed out while this waits with the mutex
    // held.
    CloseUses();
    log4cxx::LogManager::resetConfiguration();
    log4cxx::LogManager::getLoggerRepository()->setThreshold(log4cxx::Level::getOff());
    log4cxx::LogManager::shutdown();
  } catch (...) {
  }
}

}  // namespace prismol
