// One umockdev bed for a whole GoogleTest program: its devices are added
// before any test runs, so they are present before libusb starts (one bed
// per process).  Tests derive from UmockdevTest, which skips them outside
// umockdev-wrapper.
//
//   const auto* const kBed = ::testing::AddGlobalTestEnvironment(
//       new UmockdevEnvironment([](UmockdevBed& bed) { return bed.AddDevice(layout, 1, {4}); }));
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

#include "platform/usb/testbed/umockdev_bed.hpp"

namespace platform::usb::testbed {

class UmockdevEnvironment : public ::testing::Environment {
 public:
  // Adds the program's devices; false fails the program.
  using Fill = std::function<bool(UmockdevBed&)>;

  explicit UmockdevEnvironment(Fill fill, std::function<void()> teardown = {})
      : fill_(std::move(fill)), teardown_(std::move(teardown)) {}

  // The program's bed; null outside umockdev-wrapper.
  static UmockdevBed* Bed() { return bed_; }

  void SetUp() override {
    if (!UmockdevBed::Available()) return;
    owned_ = std::make_unique<UmockdevBed>();
    ASSERT_TRUE(fill_(*owned_));
    bed_ = owned_.get();
  }

  void TearDown() override {
    bed_ = nullptr;
    owned_.reset();
    if (teardown_) teardown_();
  }

 private:
  static inline UmockdevBed* bed_ = nullptr;
  Fill fill_;
  std::function<void()> teardown_;
  std::unique_ptr<UmockdevBed> owned_;
};

class UmockdevTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bed_ = UmockdevEnvironment::Bed();
    if (!bed_) GTEST_SKIP() << "needs umockdev-wrapper";
  }
  UmockdevBed* bed_ = nullptr;
};

}  // namespace platform::usb::testbed
