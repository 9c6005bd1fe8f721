// The connection over real libusb against the instrument model, whose
// device umockdev emulates (run through umockdev-wrapper): open and
// configure, bulk echo, vendor requests each way, interrupt events; and the
// C functions of libFennick, loaded once the instrument is there.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include "fennick/tests/instrument_fixture.hpp"
#include "platform/usb/testbed/umockdev_environment.hpp"

namespace fennick::testing {
namespace {

using platform::usb::testbed::UmockdevBed;
using platform::usb::testbed::UmockdevEnvironment;
using simulators::instrument::VendorPattern;

// One instrument for the whole program, present before libusb starts.
std::unique_ptr<InstrumentModel> instrument;

// Registered during static initialisation: the first function selects libusb and adds the model to
// the bed before any test, and the second drops the model after all of them. Because the tests
// share one model, its records also hold earlier tests' traffic.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new UmockdevEnvironment(
    [](UmockdevBed& bed) {
      platform::usb::SelectBackend(platform::usb::BackendKind::kLibusb);
      instrument = std::make_unique<InstrumentModel>();
      return bed.AddModel(*instrument, 1, {2});
    },
    [] { instrument.reset(); }));

class FennickUmockdev : public platform::usb::testbed::UmockdevTest {
 protected:
  // In a skipped run, SetUp returns after the base SetUp and leaves connection_ null; otherwise
  // instance 0 is opened and configured for each test.
  void SetUp() override {
    UmockdevTest::SetUp();
    if (IsSkipped()) return;
    connection_ = std::make_unique<UsbConnection>(0);
    ASSERT_TRUE(connection_->Open());
  }
  // Resetting closes the connection through its destructor, which closes all pipes and
  // unconfigures the device before the next test opens it.
  void TearDown() override { connection_.reset(); }
  std::unique_ptr<UsbConnection> connection_;
};

TEST_F(FennickUmockdev, ConfiguresAndEchoesBulkBytes) {
  EXPECT_EQ(connection_->MaxPacketSize(kPipeBulkIn), 64);
  EXPECT_EQ(connection_->MaxPacketSize(kPipeBulkOut), 64);
  EXPECT_EQ(connection_->MaxPacketSize(kPipeInterruptIn), 8);
  EXPECT_EQ(bed_->Claimed(), std::vector<unsigned>{0});
  ASSERT_TRUE(connection_->OpenPipe(kPipeBulkIn));
  ASSERT_TRUE(connection_->OpenPipe(kPipeBulkOut));

  // Only transfers recorded after this point count: 100 bytes leave as 64 and 100 - 64 = 36.
  const std::size_t before = instrument->OutTransfers().size();
  std::vector<std::uint8_t> sent(100);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    // i * 3 wraps in the byte cast; for example, i = 90 gives 270 - 256 = 14.
    sent[i] = static_cast<std::uint8_t>(i * 3);
    connection_->Queue(kPipeBulkOut)->Append(sent[i]);
  }
  ASSERT_TRUE(connection_->Flush());
  const auto transfers = instrument->OutTransfers();
  EXPECT_EQ(std::vector<std::size_t>(transfers.begin() + static_cast<std::ptrdiff_t>(before),
                                     transfers.end()),
            (std::vector<std::size_t>{64, 36}));
  // The echo comes back in packets: one read each.
  EXPECT_TRUE(connection_->ReadBulk());
  EXPECT_EQ(connection_->Queue(kPipeBulkIn)->Count(), 64u);
  // The second read brings the remaining 36 bytes, so queue 0 holds all 100 in the order sent.
  EXPECT_TRUE(connection_->ReadBulk());
  EXPECT_EQ(TakeAll(*connection_->Queue(kPipeBulkIn)), sent);
}

TEST_F(FennickUmockdev, VendorRequestsEachWay) {
  ByteQueue& out = *connection_->Queue(kPipeControlOut);
  // Request 0x21, wValue 0x1234 from bytes 0x12 and 0x34, wIndex 5 from 0x00 and 0x05, then three
  // data bytes after the five-byte header.
  Put(out, {0x21, 0x12, 0x34, 0x00, 0x05, 9, 8, 7});
  ASSERT_TRUE(connection_->VendorOut());
  const auto recorded = instrument->VendorOuts();
  ASSERT_FALSE(recorded.empty());
  EXPECT_EQ(recorded.back().request, 0x21);
  EXPECT_EQ(recorded.back().value, 0x1234);
  EXPECT_EQ(recorded.back().index, 0x0005);
  EXPECT_EQ(recorded.back().data, (std::vector<std::uint8_t>{9, 8, 7}));

  instrument->vendorInLimit = 3;  // a short answer
  // An IN header: request 0x22, wValue 0x0007, wIndex 0x0100 and a 32-bit length of 16; the
  // model's limit of 3 answers only 3 bytes.
  Put(out, {0x22, 0x00, 0x07, 0x01, 0x00, 0, 0, 0, 16});
  ASSERT_TRUE(connection_->VendorIn());
  instrument->vendorInLimit = 0xFFFF;
  std::vector<std::uint8_t> expected;
  for (std::size_t i = 0; i < 3; ++i) expected.push_back(VendorPattern(0x22, 0x0007, 0x0100, i));
  EXPECT_EQ(TakeAll(*connection_->Queue(kPipeControlIn)), expected);
}

TEST_F(FennickUmockdev, InterruptEventsReachQueueTwoInOrder) {
  // The event is handed over before the interrupt pipe opens, since the reader takes the pointer
  // when it is created.
  platform::Event dataEvent(platform::EventReset::kAuto);
  connection_->SetDataEvent(&dataEvent);
  ASSERT_TRUE(connection_->OpenPipe(kPipeInterruptIn));
  // Waits until the model sees as many pending interrupt transfers as the reader's kBuffers before
  // any events are emitted.
  ASSERT_TRUE(
      WaitUntil([] { return instrument->PendingInterrupt() == InterruptReader::kBuffers; }));
  constexpr std::size_t kEvents = 6;
  ASSERT_EQ(instrument->EmitEvents(kEvents), 0u);
  ByteQueue& queue = *connection_->Queue(kPipeInterruptIn);
  EXPECT_TRUE(WaitUntil(
      [&] { return queue.Count() >= kEvents * simulators::instrument::kEventSize; }, &dataEvent));
  // ClosePipe stops the reader and returns only when no transfer is in flight, so the model then
  // has none pending.
  connection_->ClosePipe(kPipeInterruptIn);
  EXPECT_EQ(instrument->PendingInterrupt(), 0u);
  const std::vector<std::uint8_t> got = TakeAll(queue);
  ASSERT_EQ(got.size(), kEvents * simulators::instrument::kEventSize);
  // Consecutive sequence numbers, little-endian.
  for (std::size_t i = 1; i < kEvents; ++i) {
    // The first byte of each kEventSize-byte event steps by one from the first event's, wrapping
    // in the byte cast.
    EXPECT_EQ(got[i * simulators::instrument::kEventSize], static_cast<std::uint8_t>(got[0] + i));
  }
}

// The C road: libFennick's functions on real libusb.
class FennickUmockdevC : public platform::usb::testbed::UmockdevTest {
 protected:
  template <class Fn>
  Fn* Function(const char* name) {
    // dlsym gives null for a missing symbol, which the test checks before any call.
    return reinterpret_cast<Fn*>(dlsym(library_, name));
  }
  void SetUp() override {
    UmockdevTest::SetUp();
    if (IsSkipped()) return;
    // RTLD_NOW resolves all the library's symbols at load; loading happens after the base SetUp,
    // once the emulated instrument exists.
    library_ = dlopen("libFennick.so", RTLD_NOW);
    ASSERT_NE(library_, nullptr) << dlerror();
  }
  void* library_ = nullptr;
};

TEST_F(FennickUmockdevC, BytesAndVendorRequestsThroughTheCFunctions) {
  auto* count = Function<int()>("getDeviceCount");
  auto* write = Function<int(int, char)>("fennick_write");
  auto* flush = Function<int(int)>("flush");
  auto* read = Function<int(int, char*)>("fennick_read");
  auto* setupOut = Function<int(int, const char*, int)>("setupOut");
  auto* setupIn = Function<int(int, const char*, char*)>("setupIn");
  auto* disconnect = Function<void(int)>("disconnect");
  ASSERT_TRUE(count && write && flush && read && setupOut && setupIn && disconnect);
  EXPECT_EQ(count(), 1);
  const char sent[] = {0x01, 0x7F, static_cast<char>(0x80)};
  // 0x80 is passed as a char, so a byte with the high bit set must also survive the echo
  // unchanged.
  for (char b : sent) EXPECT_EQ(write(0, b), 0);
  EXPECT_EQ(flush(0), 0);
  for (char b : sent) {
    char got = 0;
    EXPECT_EQ(read(0, &got), 0);
    EXPECT_EQ(got, b);
  }
  const char out[] = {0x41, 0x00, 0x09, 0x00, 0x00, 5};
  EXPECT_EQ(setupOut(0, out, sizeof out), 0);
  ASSERT_FALSE(instrument->VendorOuts().empty());
  EXPECT_EQ(instrument->VendorOuts().back().request, 0x41);
  EXPECT_EQ(instrument->VendorOuts().back().value, 9);
  // Request 0x42, wValue 1, wIndex 0, length 2; answer[1] is compared with the model's pattern at
  // position 1.
  const char header[] = {0x42, 0x00, 0x01, 0x00, 0x00, 0, 0, 0, 2};
  char answer[2] = {};
  EXPECT_EQ(setupIn(0, header, answer), 0);
  EXPECT_EQ(static_cast<std::uint8_t>(answer[1]), VendorPattern(0x42, 1, 0, 1));
  disconnect(0);
}

}  // namespace
}  // namespace fennick::testing
