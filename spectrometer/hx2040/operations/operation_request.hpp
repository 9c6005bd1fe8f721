// The exchange request of one command as the command table describes it:
// its wait and expected count, ready-state only.  Internal to the device's
// operations.
#pragma once

#include <functional>
#include <utility>

#include "spectrometer/hx2040/engine/command_table.hpp"
#include "spectrometer/hx2040/engine/device.hpp"

namespace spectrometer::hx2040 {

inline ExchangeRequest CommandRequest(std::uint8_t code, const char* logLine,
                                      std::function<bool(link::SendMessageBuf&)> build) {
  ExchangeRequest request;
  request.code = code;
  request.build = std::move(build);
  if (const CommandEntry* entry = FindCommand(code)) {
    request.waitMs = entry->wait.Ms();
    request.expected = ExpectedBytes(*entry);
  }
  request.logLine = logLine;
  return request;
}

}  // namespace spectrometer::hx2040
