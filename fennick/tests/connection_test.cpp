// Opening and configuring connections to instruments of the model.
#include <gtest/gtest.h>

#include "fennick/tests/instrument_fixture.hpp"
#include "platform/usb/sim_bus.h"

namespace fennick::testing {
namespace {

using simulators::instrument::EndpointDescriptor;

// In an endpoint descriptor's bmAttributes, the value 2 selects the bulk transfer type.
constexpr std::uint8_t kBulkAttributes = 2;

class Configure : public InstrumentTest {};

TEST_F(Configure, LearnsPacketSizesFromTheDescriptors) {
  struct Case {
    const char* name;
    InstrumentLayout layout;
    std::array<std::uint16_t, 3> packets;
  };
  // Sizes are for type 0 (0x84), type 1 (0x03) and type 2 (0x82): 64, 64 and 8 at full speed, 512,
  // 512 and 64 at high speed. The 2400-byte filler puts the endpoints past the first 2048 bytes of
  // the configuration.
  const Case cases[] = {
      {"full speed", {}, {64, 64, 8}},
      {"high speed", {.highSpeed = true}, {512, 512, 64}},
      {"longer than 2048 bytes, endpoints at its end", {.fillerBytes = 2400}, {64, 64, 8}},
      {"bulk IN missing", {.omitEndpoints = {0x84}}, {0, 64, 8}},
      {"interrupt missing", {.omitEndpoints = {0x82}}, {64, 64, 0}},
      {"later duplicate overwrites",
       {.trailing = EndpointDescriptor(0x03, kBulkAttributes, 32)},
       {64, 32, 8}},
      {"length 0 ends the walk",
       {.trailing =
            [] {
              // The zero-length descriptor stops the walk, so the 16-byte bulk IN descriptor after
              // it is never read and bulk IN stays 64.
              std::vector<std::uint8_t> t{0, 5};
              const auto e = EndpointDescriptor(0x84, kBulkAttributes, 16);
              t.insert(t.end(), e.begin(), e.end());
              return t;
            }()},
       {64, 64, 8}},
      {"descriptor past the end", {.trailing = {40, 5, 0x84, 2, 16, 0}}, {64, 64, 8}},
      {"short endpoint", {.trailing = {6, 5, 0x84, 2, 16, 0}}, {64, 64, 8}},
  };
  for (const Case& c : cases) {
    // Each case plugs a fresh model and closes its connection at the end, so the next case opens a
    // new device.
    auto model = Plug(c.layout);
    UsbConnection connection(0);
    ASSERT_TRUE(connection.Open()) << c.name;
    for (int type = 0; type < 3; ++type) {
      EXPECT_EQ(connection.MaxPacketSize(type), c.packets[static_cast<std::size_t>(type)])
          << c.name << " " << type;
    }
    connection.Close();
  }
}

TEST_F(Configure, RefusedFirstConfigurationIsResetAndTriedAgain) {
  auto model = Plug();
  // One refused configuration makes Open reset the device and try again, so it opens after exactly
  // one reset with the normal packet sizes.
  model->refuseConfigurations = 1;
  auto connection = Connect();
  EXPECT_EQ(model->Resets(), 1);
  EXPECT_EQ(connection->MaxPacketSize(kPipeBulkIn), 64);
}

TEST_F(Configure, AResetThatReEnumeratesOpensTheHandleAgain) {
  auto model = Plug();
  model->refuseConfigurations = 1;
  model->reenumerateOnReset = true;
  // The id is read before connecting, so a change after the reset shows the device enumerated
  // again.
  const std::uint64_t before = model->Id();
  auto connection = Connect();
  EXPECT_EQ(model->Resets(), 1);
  EXPECT_NE(model->Id(), before);  // a new device in the same place
  // The connection works through the handle opened on the new device.
  ASSERT_TRUE(connection->OpenPipe(kPipeBulkOut));
  Put(*connection->Queue(kPipeBulkOut), {1, 2, 3});
  EXPECT_TRUE(connection->Flush());
  EXPECT_EQ(model->OutTransfers(), std::vector<std::size_t>{3});
  Put(*connection->Queue(kPipeControlOut), {0x42, 0, 1, 0, 2});
  EXPECT_TRUE(connection->VendorOut());
  ASSERT_EQ(model->VendorOuts().size(), 1u);
  EXPECT_EQ(model->VendorOuts()[0].request, 0x42);
}

TEST_F(Configure, TwiceRefusedFailsAndKeepsNoHold) {
  auto model = Plug();
  // With two refusals, the try after the reset also fails, so Open fails after exactly one reset.
  model->refuseConfigurations = 2;
  UsbConnection refused(0);
  EXPECT_FALSE(refused.Open());
  EXPECT_EQ(model->Resets(), 1);
  // The handle was closed: nothing holds the device, a new connection claims it.
  auto connection = Connect();
  EXPECT_TRUE(connection->OpenPipe(kPipeBulkOut));
}

TEST_F(Configure, DeviceInUseElsewhereDoesNotOpen) {
  auto model = Plug();
  {
    auto first = Connect();
    UsbConnection second(0);
    // The inner scope destroys `first`, which releases its claim before the hold below is set.
    EXPECT_FALSE(second.Open());  // the first holds the claim
  }
  // With the simulated hold set, Open fails although no connection here holds the device, and once
  // the hold is cleared the same object opens.
  ASSERT_EQ(platform_usb_sim_hold_elsewhere(model->Id(), 1), 0u);
  UsbConnection held(0);
  EXPECT_FALSE(held.Open());
  platform_usb_sim_hold_elsewhere(model->Id(), 0);
  EXPECT_TRUE(held.Open());
}

TEST_F(Configure, MissingInstanceAndSecondOpenFail) {
  auto model = Plug();
  UsbConnection missing(1);
  EXPECT_FALSE(missing.Open());
  auto connection = Connect();
  // Open on a connection that is already open returns false.
  EXPECT_FALSE(connection->Open());  // already open: stays open and usable
  EXPECT_TRUE(connection->OpenPipe(kPipeBulkOut));
}

TEST_F(Configure, InstancesFollowBusThenPortOrder) {
  // Plugged out of order: port 3, then port 2 (instance 0 is port 2).
  auto third = Plug({}, 3);
  auto second = Plug({}, 2);
  // Instances are numbered by bus and then by port, not by plugging order, so instance 1 is the
  // model on port 3 and instance 0 the one on port 2.
  auto b = Connect(1);
  auto a = Connect(0);
  for (UsbConnection* c : {a.get(), b.get()}) {
    // The distinct request bytes 0xA0 and 0xB0 show which model each connection reached.
    Put(*c->Queue(kPipeControlOut),
        {static_cast<std::uint8_t>(c == a.get() ? 0xA0 : 0xB0), 0, 0, 0, 0});
    EXPECT_TRUE(c->VendorOut());
  }
  ASSERT_EQ(second->VendorOuts().size(), 1u);
  EXPECT_EQ(second->VendorOuts()[0].request, 0xA0);
  ASSERT_EQ(third->VendorOuts().size(), 1u);
  EXPECT_EQ(third->VendorOuts()[0].request, 0xB0);
}

TEST_F(Configure, PipesNeedTheirEndpointAndSlotsStayFilled) {
  // With bulk IN and interrupt omitted, binding those pipes fails but keeps the slots filled until
  // ClosePipe, and ReadBulk fails. The control types and the out-of-range types -1 and 5 never get
  // a pipe.
  auto model = Plug({.omitEndpoints = {0x84, 0x82}});
  auto connection = Connect();
  EXPECT_FALSE(connection->OpenPipe(kPipeBulkIn));
  EXPECT_TRUE(connection->HasPipe(kPipeBulkIn));  // a failed binding keeps its slot
  EXPECT_FALSE(connection->OpenPipe(kPipeInterruptIn));
  EXPECT_TRUE(connection->HasPipe(kPipeInterruptIn));
  EXPECT_FALSE(connection->ReadBulk());
  EXPECT_TRUE(connection->OpenPipe(kPipeBulkOut));
  for (int type : {kPipeControlOut, kPipeControlIn, -1, 5}) {
    EXPECT_FALSE(connection->OpenPipe(type));
    EXPECT_FALSE(connection->HasPipe(type));
  }
  // Queue gives nullptr for the out-of-range type 5.
  EXPECT_EQ(connection->Queue(5), nullptr);
  connection->ClosePipe(kPipeBulkIn);
  EXPECT_FALSE(connection->HasPipe(kPipeBulkIn));
  connection->ClosePipe(kPipeBulkIn);  // an empty slot: nothing happens
}

TEST_F(Configure, CloseReleasesEverything) {
  auto model = Plug();
  auto connection = Connect();
  for (int type : {kPipeBulkIn, kPipeBulkOut, kPipeInterruptIn})
    ASSERT_TRUE(connection->OpenPipe(type));
  Put(*connection->Queue(kPipeBulkOut), {1, 2, 3});
  // Close empties every pipe slot and leaves nothing pending at the interrupt endpoint, but the
  // queued bytes stay, so the later Flush fails with no pipe open.
  connection->Close();
  for (int type = 0; type < kPipeTypes; ++type) EXPECT_FALSE(connection->HasPipe(type));
  EXPECT_EQ(model->PendingInterrupt(), 0u);
  EXPECT_EQ(connection->Queue(kPipeBulkOut)->Count(), 3u);  // the queues keep their bytes
  EXPECT_FALSE(connection->Flush());
  // A second connection opens the same device, which shows that Close released the claim. The old
  // connection cannot reopen until `next` is destroyed.
  auto next = Connect();             // the claim was released
  EXPECT_FALSE(connection->Open());  // now `next` holds it
  next.reset();
  EXPECT_TRUE(connection->Open());
}

TEST_F(Configure, UnpluggedInstrumentFailsEveryTransfer) {
  auto model = Plug();
  auto connection = Connect();
  ASSERT_TRUE(connection->OpenPipe(kPipeBulkIn));
  ASSERT_TRUE(connection->OpenPipe(kPipeBulkOut));
  // After Unplug, the flush, the bulk read and the vendor request all fail on the connection that
  // is still open.
  model->Unplug();
  Put(*connection->Queue(kPipeBulkOut), {1});
  EXPECT_FALSE(connection->Flush());
  EXPECT_FALSE(connection->ReadBulk());
  Put(*connection->Queue(kPipeControlOut), {1, 0, 0, 0, 0});
  EXPECT_FALSE(connection->VendorOut());
  connection->Close();
}

}  // namespace
}  // namespace fennick::testing
