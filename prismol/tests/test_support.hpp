// Helpers of the bridge's native tests: a private list per test, a log
// appender that keeps the lines, and a recording fake of a communication
// object.
#pragma once

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/spi/loggingevent.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "prismol/list/communication.hpp"
#include "prismol/list/shared_memory.hpp"
#include "prismol/log/process_logger.hpp"

namespace prismol::testing {

// The log4cxx object macros name these relative to the current namespace.
namespace helpers = log4cxx::helpers;

// A suffix no other test run uses; the objects are removed at scope end.
class PrivateObjects {
 public:
  PrivateObjects() {
    std::random_device random;
    suffix_ = "_test" + std::to_string(random()) + std::to_string(random());
  }
  ~PrivateObjects() { SharedMemory::Unlink(suffix_); }
  const std::string& Suffix() const { return suffix_; }

 private:
  std::string suffix_;
};

struct LogLine {
  std::string logger;
  std::string level;
  std::string text;
};

class CaptureAppender : public log4cxx::AppenderSkeleton {
 public:
  DECLARE_LOG4CXX_OBJECT(CaptureAppender)
  BEGIN_LOG4CXX_CAST_MAP()
  LOG4CXX_CAST_ENTRY(CaptureAppender)
  LOG4CXX_CAST_ENTRY_CHAIN(AppenderSkeleton)
  END_LOG4CXX_CAST_MAP()

  void append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool&) override;
  void close() override {}
  bool requiresLayout() const override { return false; }

  std::vector<LogLine> Lines();
  void Clear();
  bool Has(const std::string& level, const std::string& text);

 private:
  std::mutex linesMutex_;
  std::vector<LogLine> lines_;
};

// Configures logging (console configuration without its console appender)
// and puts a fresh capture appender on the root logger.
std::shared_ptr<CaptureAppender> CaptureLogs();

// A communication object whose answers the test sets and whose calls it
// records ("activate SN", "deactivate 7", ...).
class FakeCommunication : public Communication {
 public:
  std::int32_t activateHandle = 7;
  int firmwareResult = 0;
  std::string firmware = "001.002";
  std::string detectorType = "HAM S10420";
  std::uint8_t channels = 1;
  std::uint32_t pixels = 2048;
  std::uint16_t firstPixel = 0;
  std::uint16_t lastPixel = 2047;
  float coefficients[5] = {300.0f, 0.5f, 0.0f, 0.0f, 0.0f};
  int wlCoeffResult = 0;
  bool deactivateResult = true;
  int digitalOutResult = 0;
  int measureResult = 0;
  bool initResult = true;
  double rawCount = 0.0;          // every count that GetRawData delivers
  std::int32_t rawSaturated = 0;  // every flag that GetRawData delivers
  std::vector<double> rawCounts;  // when not empty: the counts of the first pixels
  int rawDataResult = 0;          // what GetRawData answers (type 2: 1 when a scan was copied)
  bool intTimeValid = true;
  bool averageValid = true;
  int shutterResult = 0;
  std::optional<int> shutterOpenResult;  // when set: what opening answers instead
  // When set: run inside the call that closes the shutter, inside the
  // start and inside the fetch of a scan, before they answer (what another
  // thread does meanwhile).
  std::function<void()> whileClosingShutter;
  std::function<void()> whileStarting;
  std::function<void()> whileFetching;
  std::vector<std::string> calls;

  bool Init(JNIEnv_* env) override;
  bool Exit(JNIEnv_* env) override;
  void UpdateDevices(SpectrometerList& list, bool duringInit) override;
  void RemoveDevices(SpectrometerList& list) override;
  int Measure(std::int32_t handle, std::uint8_t channel, std::uint16_t startPixel,
              std::uint16_t endPixel, float intTime, std::int32_t average, std::uint16_t smooth,
              std::uint16_t strobe) override;
  int FinishMeasurement(std::int32_t handle) override;
  int StopMeasure(std::int32_t handle) override;
  int SetStrobe(std::int32_t handle, std::uint16_t strobe) override;
  bool IntTimeIsValid(std::int32_t handle, float intTime) override;
  bool AverageIsValid(std::int32_t average) override;
  int GetRawData(std::int32_t handle, std::uint8_t channel, double* counts, std::int32_t* saturated,
                 std::uint32_t pixels) override;

  std::int32_t Activate(const char* serialNumber) override;
  bool Deactivate(std::int32_t handle) override;
  int GetFirmware(std::int32_t handle, char* text, std::size_t capacity) override;
  int GetDetectorType(std::int32_t handle, char* text, std::size_t capacity) override;
  int GetNoChannel(std::int32_t handle, std::uint8_t* channelsOut) override;
  int GetNoPixel(std::int32_t handle, std::uint32_t* pixelsOut) override;
  int GetStartStopPixel(std::int32_t handle, std::uint8_t channel, std::uint16_t* first,
                        std::uint16_t* last) override;
  int SetPixelSelection(std::int32_t handle, std::uint8_t channel, std::uint16_t first,
                        std::uint16_t last) override;
  int GetWLCoeff(std::int32_t handle, std::uint8_t channel, float out[5]) override;
  int UseShutter(std::int32_t handle, int open, int waitMs) override;
  int SetAnalogOut(std::int32_t handle, int port, float value) override;
  int SetDigitalOut(std::int32_t handle, int port, int value) override;
  void GetValidIntegrationLimits(std::int32_t handle, float limits[2]) override;

  bool Called(const std::string& call) const;
};

}  // namespace prismol::testing
