// The connection over real libusb against an instrument that umockdev
// emulates (run through umockdev-wrapper): open and configure, bulk bytes
// each way, vendor requests, interrupt events.
#include <gtest/gtest.h>

#include <thread>

#include "fennick/usb_connection.hpp"
#include "platform/timing.hpp"
#include "platform/usb/device_ids.hpp"
#include "platform/usb/testbed/umockdev_bed.hpp"

namespace {

using platform::usb::Endpoint;
using platform::usb::EndpointType;
using platform::usb::testbed::DeviceLayout;
using platform::usb::testbed::UmockdevBed;

constexpr std::uint8_t kBulkIn = 0x84;
constexpr std::uint8_t kBulkOut = 0x03;
constexpr std::uint8_t kInterruptIn = 0x82;

const DeviceLayout kInstrument{platform::usb::kInstrumentId,
                               {{kBulkIn, EndpointType::kBulk, 64},
                                {kBulkOut, EndpointType::kBulk, 64},
                                {kInterruptIn, EndpointType::kInterrupt, 8}}};

// One emulated instrument for the whole program, present before libusb
// starts (one bed per process).
UmockdevBed* bed = nullptr;

class BedEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!UmockdevBed::Available()) return;
    platform::usb::SelectBackend(platform::usb::BackendKind::kLibusb);
    owned_ = std::make_unique<UmockdevBed>();
    ASSERT_TRUE(owned_->AddDevice(kInstrument, 1, {2}));
    bed = owned_.get();
  }
  void TearDown() override {
    bed = nullptr;
    owned_.reset();
  }

 private:
  std::unique_ptr<UmockdevBed> owned_;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new BedEnvironment);

class FennickUmockdev : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!bed) GTEST_SKIP() << "needs umockdev-wrapper";
    bed_ = bed;
    connection_ = std::make_unique<fennick::UsbConnection>(0);
    ASSERT_TRUE(connection_->Open());
  }
  UmockdevBed* bed_ = nullptr;
  std::unique_ptr<fennick::UsbConnection> connection_;
};

TEST_F(FennickUmockdev, ConfiguresAndMovesBulkBytes) {
  EXPECT_EQ(connection_->MaxPacketSize(fennick::kPipeBulkIn), 64);
  EXPECT_EQ(connection_->MaxPacketSize(fennick::kPipeBulkOut), 64);
  EXPECT_EQ(connection_->MaxPacketSize(fennick::kPipeInterruptIn), 8);
  EXPECT_EQ(bed_->Claimed(), std::vector<unsigned>{0});
  ASSERT_TRUE(connection_->OpenPipe(fennick::kPipeBulkIn));
  ASSERT_TRUE(connection_->OpenPipe(fennick::kPipeBulkOut));

  std::vector<std::uint8_t> sent(100);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    sent[i] = static_cast<std::uint8_t>(i * 3);
    connection_->Queue(fennick::kPipeBulkOut)->Append(sent[i]);
  }
  ASSERT_TRUE(connection_->Flush());
  EXPECT_EQ(bed_->Received(kBulkOut), sent);

  // The device echoes the first packet's bytes.
  const std::vector<std::uint8_t> echo(sent.begin(), sent.begin() + 64);
  std::thread device([&] { EXPECT_TRUE(bed_->Deliver(kBulkIn, echo)); });
  EXPECT_TRUE(connection_->ReadBulk());
  device.join();
  std::vector<std::uint8_t> got;
  connection_->Queue(fennick::kPipeBulkIn)->TakeFront(0, fennick::ByteQueue::kUnlimited, got);
  EXPECT_EQ(got, echo);
}

TEST_F(FennickUmockdev, VendorRequestsEachWay) {
  fennick::ByteQueue& out = *connection_->Queue(fennick::kPipeControlOut);
  for (std::uint8_t b : {UmockdevBed::kEchoRequest, std::uint8_t{0x12}, std::uint8_t{0x34}, std::uint8_t{0x00},
                         std::uint8_t{0x05}, std::uint8_t{9}, std::uint8_t{8}, std::uint8_t{7}}) {
    out.Append(b);
  }
  ASSERT_TRUE(connection_->VendorOut());
  const auto last = bed_->LastVendorOut();
  EXPECT_EQ(last.value, 0x1234);
  EXPECT_EQ(last.index, 0x0005);
  EXPECT_EQ(last.data, (std::vector<std::uint8_t>{9, 8, 7}));

  for (std::uint8_t b : {UmockdevBed::kEchoRequest, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0},
                         std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{16}}) {
    out.Append(b);
  }
  ASSERT_TRUE(connection_->VendorIn());
  std::vector<std::uint8_t> answer;
  connection_->Queue(fennick::kPipeControlIn)->TakeFront(0, fennick::ByteQueue::kUnlimited, answer);
  EXPECT_EQ(answer, (std::vector<std::uint8_t>{9, 8, 7}));  // a short answer
}

TEST_F(FennickUmockdev, InterruptEventsReachQueueTwo) {
  platform::Event dataEvent(platform::EventReset::kAuto);
  connection_->SetDataEvent(&dataEvent);
  ASSERT_TRUE(connection_->OpenPipe(fennick::kPipeInterruptIn));
  std::vector<std::uint8_t> expected;
  for (std::uint8_t n = 0; n < 6; ++n) {
    const std::vector<std::uint8_t> event{n, 0, 0, 0};
    ASSERT_TRUE(bed_->Deliver(kInterruptIn, event));
    expected.insert(expected.end(), event.begin(), event.end());
  }
  fennick::ByteQueue& queue = *connection_->Queue(fennick::kPipeInterruptIn);
  for (int i = 0; i < 250 && queue.Count() < expected.size(); ++i) dataEvent.Wait(20);
  connection_->ClosePipe(fennick::kPipeInterruptIn);
  EXPECT_EQ(bed_->Pending(kInterruptIn), 0u);
  std::vector<std::uint8_t> got;
  queue.TakeFront(0, fennick::ByteQueue::kUnlimited, got);
  EXPECT_EQ(got, expected);
}

}  // namespace
