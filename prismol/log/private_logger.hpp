// One logger of the bridge: fetched from the process logger on first use,
// level checks before any formatting, lines with this file's location.
//
//   if (log.IsDebugEnabled()) log.Debug(FormatLogText("op -- %s", text));
#pragma once

#include <log4cxx/logger.h>

#include <mutex>
#include <string>

namespace prismol {

enum class LogLevel { kTrace, kDebug, kInfo, kWarn, kError, kFatal };

class PrivateLogger {
 public:
  explicit PrivateLogger(const char* name) : name_(name) {}
  PrivateLogger(const PrivateLogger&) = delete;
  PrivateLogger& operator=(const PrivateLogger&) = delete;

  // Whether a line of `level` would be written; while no logger can be had,
  // a console notice and false.
  bool IsEnabled(LogLevel level);
  bool IsTraceEnabled() { return IsEnabled(LogLevel::kTrace); }
  bool IsDebugEnabled() { return IsEnabled(LogLevel::kDebug); }
  bool IsInfoEnabled() { return IsEnabled(LogLevel::kInfo); }
  bool IsWarnEnabled() { return IsEnabled(LogLevel::kWarn); }
  bool IsErrorEnabled() { return IsEnabled(LogLevel::kError); }
  bool IsFatalEnabled() { return IsEnabled(LogLevel::kFatal); }

  // Writes `message` at `level` when a logger exists and the level is on.
  void Log(LogLevel level, const std::string& message) noexcept;
  void Trace(const std::string& m) noexcept { Log(LogLevel::kTrace, m); }
  void Debug(const std::string& m) noexcept { Log(LogLevel::kDebug, m); }
  void Info(const std::string& m) noexcept { Log(LogLevel::kInfo, m); }
  void Warn(const std::string& m) noexcept { Log(LogLevel::kWarn, m); }
  void Error(const std::string& m) noexcept { Log(LogLevel::kError, m); }
  void Fatal(const std::string& m) noexcept { Log(LogLevel::kFatal, m); }

  const char* Name() const noexcept { return name_; }

 private:
  log4cxx::LoggerPtr Fetch();

  const char* const name_;
  std::mutex mutex_;
  log4cxx::LoggerPtr logger_;
};

// The bridge's loggers, one per class.
PrivateLogger& AppLog();                // "Prismol.CPrismolApp"
PrivateLogger& JniCallsLog();           // "Prismol.JNICalls"
PrivateLogger& SpectrometerLog();       // "Prismol.Spectrometer"
PrivateLogger& SpectrumLog();           // "Prismol.Spectrum"
PrivateLogger& DarkSpectrumLog();       // "Prismol.DarkSpectrum"
PrivateLogger& ReferenceSpectrumLog();  // "Prismol.ReferenceSpectrum"
PrivateLogger& SampleSpectrumLog();     // "Prismol.SampleSpectrum"
PrivateLogger& CommunicationLog();      // "Prismol.USBCommunication"
PrivateLogger& Usb1CommunicationLog();  // "Prismol.USB1Communication"
PrivateLogger& Usb2CommunicationLog();  // "Prismol.USB2Communication"

}  // namespace prismol

// One log line: the level is tested before the text is formatted.
#define PRISMOL_LOG(logger, level, ...)                              \
  do {                                                               \
    ::prismol::PrivateLogger& prismolLog_ = (logger);                \
    if (prismolLog_.IsEnabled(level))                                \
      prismolLog_.Log(level, ::prismol::FormatLogText(__VA_ARGS__)); \
  } while (false)
