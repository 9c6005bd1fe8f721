#include "prismol/log/private_logger.hpp"

#include <log4cxx/level.h>
#include <log4cxx/spi/location/locationinfo.h>

#include "prismol/log/console.hpp"
#include "prismol/log/process_logger.hpp"

namespace prismol {

namespace {
log4cxx::LevelPtr LevelOf(LogLevel level) {
  switch (level) {
    case LogLevel::kTrace:
      return log4cxx::Level::getTrace();
    case LogLevel::kDebug:
      return log4cxx::Level::getDebug();
    case LogLevel::kInfo:
      return log4cxx::Level::getInfo();
    case LogLevel::kWarn:
      return log4cxx::Level::getWarn();
    case LogLevel::kError:
      return log4cxx::Level::getError();
    case LogLevel::kFatal:
      return log4cxx::Level::getFatal();
  }
  return log4cxx::Level::getFatal();
}

const char* NullNotice(LogLevel level) {
  switch (level) {
    case LogLevel::kTrace:
      return "TraceLogger ist NULL";
    case LogLevel::kDebug:
      return "DebugLogger ist NULL";
    case LogLevel::kInfo:
      return "InfoLogger ist NULL";
    case LogLevel::kWarn:
      return "WarnLogger ist NULL";
    case LogLevel::kError:
      return "ErrorLogger ist NULL";
    case LogLevel::kFatal:
      return "FatalLogger ist NULL";
  }
  return "FatalLogger ist NULL";
}
}  // namespace

log4cxx::LoggerPtr PrivateLogger::Fetch() {
  std::lock_guard lock(mutex_);
  if (!logger_) logger_ = ProcessLogger::Instance().GetLogger(name_);
  return logger_;
}

// Every use of a log4cxx object (the levels' included) holds a use of the
// process logger: after its shutdown began nothing here touches log4cxx,
// whose objects the end of the process destroys.
bool PrivateLogger::IsEnabled(LogLevel level) {
  const log4cxx::LoggerPtr logger = Fetch();
  if (!logger) {
    ConsoleLine(NullNotice(level));
    return false;
  }
  const ProcessLogger::Use use(ProcessLogger::Instance());
  if (!use) return false;
  try {
    return logger->isEnabledFor(LevelOf(level));
  } catch (...) {
    return false;
  }
}

void PrivateLogger::Log(LogLevel level, const std::string& message) noexcept {
  try {
    const log4cxx::LoggerPtr logger = Fetch();
    if (!logger) return;
    ProcessLogger& process = ProcessLogger::Instance();
    {
      const ProcessLogger::Use use(process);
      if (!use) return;
      const log4cxx::LevelPtr levelPtr = LevelOf(level);
      if (!logger->isEnabledFor(levelPtr)) return;
      // The bridge's texts are UTF-8, as log4cxx keeps them: no locale conversion.
      logger->forcedLogLS(levelPtr, message, LOG4CXX_LOCATION);
    }
    process.LineWritten();
  } catch (...) {
  }
}

// The loggers live as long as the process: a window thread that still runs
// while the process ends may log after the static destructors began.
#define PRISMOL_DEFINE_LOGGER(function, name)                     \
  PrivateLogger& function() {                                     \
    static PrivateLogger* const logger = new PrivateLogger(name); \
    return *logger;                                               \
  }
PRISMOL_DEFINE_LOGGER(AppLog, "Prismol.CPrismolApp")
PRISMOL_DEFINE_LOGGER(JniCallsLog, "Prismol.JNICalls")
PRISMOL_DEFINE_LOGGER(SpectrometerLog, "Prismol.Spectrometer")
PRISMOL_DEFINE_LOGGER(SpectrumLog, "Prismol.Spectrum")
PRISMOL_DEFINE_LOGGER(DarkSpectrumLog, "Prismol.DarkSpectrum")
PRISMOL_DEFINE_LOGGER(ReferenceSpectrumLog, "Prismol.ReferenceSpectrum")
PRISMOL_DEFINE_LOGGER(SampleSpectrumLog, "Prismol.SampleSpectrum")
PRISMOL_DEFINE_LOGGER(CommunicationLog, "Prismol.USBCommunication")
PRISMOL_DEFINE_LOGGER(Usb1CommunicationLog, "Prismol.USB1Communication")
PRISMOL_DEFINE_LOGGER(Usb2CommunicationLog, "Prismol.USB2Communication")
#undef PRISMOL_DEFINE_LOGGER

}  // namespace prismol
