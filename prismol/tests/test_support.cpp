/*
 * Implements the test helpers declared in the header. The capture appender stores each logging
 * event as logger, level and rendered text behind a mutex, so threads can log while a test reads
 * the lines. The fake communication appends a text line to `calls` for most methods and answers
 * from its public fields. Three optional hooks run inside closing the shutter, starting a scan and
 * fetching a scan, between recording the call and answering. `Called` then checks for an exact
 * recorded line.
 */
#include "prismol/tests/test_support.hpp"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cstdio>

namespace prismol::testing {

// Defines the class registration that DECLARE_LOG4CXX_OBJECT declares in the header; it must stay
// inside this namespace so the `helpers` alias resolves.
IMPLEMENT_LOG4CXX_OBJECT(CaptureAppender)

void CaptureAppender::append(const ::log4cxx::spi::LoggingEventPtr& event,
                             ::log4cxx::helpers::Pool&) {
  // The lock lets events from any thread append while a test calls Lines, Clear or Has. The level
  // is kept as its text name, such as "DEBUG", which Has compares verbatim.
  std::lock_guard lock(linesMutex_);
  lines_.push_back(
      {event->getLoggerName(), event->getLevel()->toString(), event->getRenderedMessage()});
}

std::vector<LogLine> CaptureAppender::Lines() {
  std::lock_guard lock(linesMutex_);
  // Returns a copy taken under the lock, so the caller can iterate it while other threads keep
  // logging.
  return lines_;
}

void CaptureAppender::Clear() {
  std::lock_guard lock(linesMutex_);
  lines_.clear();
}

bool CaptureAppender::Has(const std::string& level, const std::string& text) {
  std::lock_guard lock(linesMutex_);
  // Matches only when both level and rendered text are equal; a substring of a message does not
  // match.
  return std::any_of(lines_.begin(), lines_.end(),
                     [&](const LogLine& line) { return line.level == level && line.text == text; });
}

std::shared_ptr<CaptureAppender> CaptureLogs() {
  ProcessLogger::Instance().Configure("/nonexistent/prismol-test-config.xml", "/tmp");
  ::log4cxx::LoggerPtr root = ::log4cxx::Logger::getRootLogger();
  // Removing every root appender first means only the capture appender sees events. Each call
  // installs a fresh appender and drops the one from an earlier call.
  root->removeAllAppenders();
  auto appender = std::make_shared<CaptureAppender>();
  root->addAppender(appender);
  return appender;
}

std::int32_t FakeCommunication::Activate(const char* serialNumber) {
  // The serial is recorded, but the answer is activateHandle whatever serial is given.
  calls.push_back(std::string("activate ") + serialNumber);
  return activateHandle;
}
bool FakeCommunication::Deactivate(std::int32_t handle) {
  calls.push_back("deactivate " + std::to_string(handle));
  return deactivateResult;
}
int FakeCommunication::GetFirmware(std::int32_t, char* text, std::size_t capacity) {
  std::strncpy(text, firmware.c_str(), capacity);  // may leave it unterminated, as a device can
  return firmwareResult;
}
int FakeCommunication::GetDetectorType(std::int32_t, char* text, std::size_t capacity) {
  std::strncpy(text, detectorType.c_str(), capacity);
  return 0;
}
int FakeCommunication::GetNoChannel(std::int32_t, std::uint8_t* channelsOut) {
  *channelsOut = channels;
  return 0;
}
int FakeCommunication::GetNoPixel(std::int32_t, std::uint32_t* pixelsOut) {
  *pixelsOut = pixels;
  return 0;
}
int FakeCommunication::GetStartStopPixel(std::int32_t, std::uint8_t, std::uint16_t* first,
                                         std::uint16_t* last) {
  *first = firstPixel;
  *last = lastPixel;
  return 0;
}
int FakeCommunication::SetPixelSelection(std::int32_t, std::uint8_t, std::uint16_t, std::uint16_t) {
  return 0;
}
int FakeCommunication::GetWLCoeff(std::int32_t, std::uint8_t channel, float out[5]) {
  calls.push_back("getWLCoeff " + std::to_string(channel));
  std::copy(coefficients, coefficients + 5, out);
  return wlCoeffResult;
}
int FakeCommunication::UseShutter(std::int32_t handle, int open, int waitMs) {
  calls.push_back("useShutter " + std::to_string(handle) + " " + std::to_string(open) + " " +
                  std::to_string(waitMs));
  // The hook runs after the call is recorded but before the answer, so a test can do what another
  // thread would do meanwhile.
  if (open == 0 && whileClosingShutter) whileClosingShutter();
  // Opening answers shutterOpenResult when set, otherwise shutterResult; closing always answers
  // shutterResult. With shutterOpenResult 5 and shutterResult 0, open=1 gives 5 and open=0 gives
  // 0.
  return open != 0 && shutterOpenResult ? *shutterOpenResult : shutterResult;
}
int FakeCommunication::SetAnalogOut(std::int32_t, int port, float) {
  calls.push_back("setAnalogOut " + std::to_string(port));
  return 0;
}
int FakeCommunication::SetDigitalOut(std::int32_t, int port, int value) {
  calls.push_back("setDigitalOut " + std::to_string(port) + " " + std::to_string(value));
  return digitalOutResult;
}
void FakeCommunication::GetValidIntegrationLimits(std::int32_t, float limits[2]) {
  // Fixed limits whatever the handle: the first element is 60000 and the second 1.
  limits[0] = 60000.0f;
  limits[1] = 1.0f;
}
bool FakeCommunication::Init(JNIEnv_*) {
  calls.push_back("init");
  return initResult;
}
bool FakeCommunication::Exit(JNIEnv_*) {
  calls.push_back("exit");
  return true;
}
void FakeCommunication::UpdateDevices(SpectrometerList&, bool duringInit) {
  calls.push_back(std::string("updateDevices ") + (duringInit ? "1" : "0"));
}
void FakeCommunication::RemoveDevices(SpectrometerList&) { calls.push_back("removeDevices"); }
int FakeCommunication::Measure(std::int32_t handle, std::uint8_t channel, std::uint16_t startPixel,
                               std::uint16_t endPixel, float intTime, std::int32_t average,
                               std::uint16_t smooth, std::uint16_t strobe) {
  char text[160];
  // %g drops trailing zeros, so an intTime of 100.0f records as "100" and 2.5f as "2.5", e.g.
  // "measure 7 0 0 2047 100 1 0 0"; tests must match this form.
  std::snprintf(text, sizeof text, "measure %d %d %d %d %g %d %d %d", handle, channel, startPixel,
                endPixel, static_cast<double>(intTime), average, smooth, strobe);
  calls.push_back(text);
  if (whileStarting) whileStarting();
  return measureResult;
}
int FakeCommunication::FinishMeasurement(std::int32_t handle) {
  calls.push_back("finishMeasurement " + std::to_string(handle));
  return 0;
}
int FakeCommunication::StopMeasure(std::int32_t handle) {
  calls.push_back("stopMeasure " + std::to_string(handle));
  return 0;
}
int FakeCommunication::SetStrobe(std::int32_t handle, std::uint16_t strobe) {
  calls.push_back("setStrobe " + std::to_string(handle) + " " + std::to_string(strobe));
  return 0;
}
bool FakeCommunication::IntTimeIsValid(std::int32_t handle, float intTime) {
  char text[80];
  std::snprintf(text, sizeof text, "intTimeIsValid %d %g", handle, static_cast<double>(intTime));
  calls.push_back(text);
  return intTimeValid;
}
bool FakeCommunication::AverageIsValid(std::int32_t average) {
  calls.push_back("averageIsValid " + std::to_string(average));
  return averageValid;
}
int FakeCommunication::GetRawData(std::int32_t handle, std::uint8_t channel, double* counts,
                                  std::int32_t* saturated, std::uint32_t pixels) {
  calls.push_back("getRawData " + std::to_string(handle) + " " + std::to_string(channel) + " " +
                  std::to_string(pixels));
  // Every pixel gets rawCount first, then the first min(rawCounts.size(), pixels) are overwritten.
  // With rawCount 5, rawCounts {1, 2} and pixels 4, the counts are 1, 2, 5, 5. Both buffers must
  // hold at least `pixels` entries.
  std::fill(counts, counts + pixels, rawCount);
  std::copy_n(rawCounts.begin(), std::min<std::size_t>(rawCounts.size(), pixels), counts);
  std::fill(saturated, saturated + pixels, rawSaturated);
  if (whileFetching) whileFetching();
  return rawDataResult;
}
bool FakeCommunication::Called(const std::string& call) const {
  // Exact whole-line match against every recorded call, in any position.
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

}  // namespace prismol::testing
