// A private list with a recording fake behind communication type 2 and the
// log lines captured.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "prismol/list/spectrometer.hpp"
#include "prismol/list/spectrometer_list.hpp"
#include "prismol/log/log_text.hpp"
#include "prismol/tests/test_support.hpp"

namespace prismol::testing {

class RecordTest : public ::testing::Test {
 protected:
  RecordTest() : logs(CaptureLogs()), list(objects.Suffix(), CommunicationTable(nullptr, &fake)) {}

  // Enters a present device into `slot` as the device list does.
  Spectrometer Enter(int slot, const std::string& serial, std::int32_t type = kUsb2Communication) {
    Spectrometer record = list.Record(slot);
    record.ResetEntry();
    record.SetSerialNumber(serial.c_str());
    record.Block().communicationType = type;
    record.Block().listCommunicationType = type;
    record.Block().valid = 1;
    return record;
  }

  // A reserved and activated device.
  Spectrometer Ready(int slot, const std::string& serial, std::int32_t instance) {
    Spectrometer record = Enter(slot, serial);
    EXPECT_TRUE(record.Reserve(instance));
    EXPECT_TRUE(record.Activate(instance, true));
    return record;
  }

  PrivateObjects objects;
  FakeCommunication fake;
  std::shared_ptr<CaptureAppender> logs;
  SpectrometerList list;
};

}  // namespace prismol::testing
