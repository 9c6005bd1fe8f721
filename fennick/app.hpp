// The process's connection table and instrument enumeration.
//
// One App per loaded library: the table of connections keyed by the low 16
// bits of the caller's address, the auto-reset data event that the
// interrupt readers set, and the open lock.
//
// Locking: the table lock is held only to find-or-create, enter or remove
// an entry; a call that opens a connection or a pipe does so under the open
// lock; every call holds its entry (LinkHold) while it uses it.  Removal
// takes the entry out at once, cancels its transfers in flight and refuses
// new ones, waits until no call is inside, then closes it; the last holder
// frees it.  End (library end) wakes every AwaitEvent waiter (-1), waits for
// them to leave, then removes every entry; its waits end at one bound
// (kEndWait), after which a call still inside is abandoned: its entry stays
// open and allocated, kept by the table for ever.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "fennick/usb_connection.hpp"
#include "platform/sync.hpp"

namespace fennick {

// Addresses below this are the ones AwaitEvent reports.
inline constexpr int kAwaitedAddresses = 30;
// Instances looked at by the enumeration.
inline constexpr int kMaxInstances = 127;

struct InstrumentInfo {
  int instance = -1;  // -1: not found
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  bool inUse = true;  // also when not found
};

// The present instruments that open.
int CountInstruments();
// The n-th of them (0-based): ids from its device descriptor, and whether
// it is in use (its configuration fails; a free one is configured and
// released again).
InstrumentInfo DescribeInstrument(int n);
// Whether instance `instance` of a fresh list opens (closed again at once).
bool InstrumentOpens(int instance);

// One entry of the table: a connection and whether it is open.
class Link {
 public:
  Link(int instance, std::uint8_t bulkIn, std::uint8_t bulkOut, std::uint8_t interruptIn)
      : connection_(instance, bulkIn, bulkOut, interruptIn) {}
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  UsbConnection& Connection() noexcept { return connection_; }
  // Whether its open succeeded (an entry whose open failed stays unopened).
  bool Opened() const noexcept { return opened_.load(); }
  // Held while a vendor request is queued and sent, so that two callers'
  // header bytes never mix in the control queue.
  std::mutex& VendorLock() noexcept { return vendor_; }

 private:
  friend class App;
  friend class LinkHold;
  bool Enter();
  void Leave();
  // Cancels, waits until no call is inside, closes: true.  With a deadline
  // that passes while a call is still inside, it stays open: false.
  bool Retire(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

  UsbConnection connection_;
  std::atomic<bool> opened_{false};
  std::mutex vendor_;
  std::mutex mutex_;
  std::condition_variable left_;
  int inside_ = 0;
  bool retired_ = false;
};

// A call's hold on an entry; empty when there was none or it is being removed.
class LinkHold {
 public:
  LinkHold() = default;
  explicit LinkHold(std::shared_ptr<Link> link);
  ~LinkHold();
  LinkHold(LinkHold&& other) noexcept : link_(std::move(other.link_)) {}
  LinkHold& operator=(LinkHold&& other) noexcept {
    if (this != &other) {
      Release();
      link_ = std::move(other.link_);
    }
    return *this;
  }
  LinkHold(const LinkHold&) = delete;

  // Leaves the entry before the hold goes out of scope.
  void Release() noexcept;

  explicit operator bool() const noexcept { return link_ != nullptr; }
  Link* operator->() const noexcept { return link_.get(); }
  Link& operator*() const noexcept { return *link_; }

 private:
  std::shared_ptr<Link> link_;
};

class App {
 public:
  App();
  ~App();  // End
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  static std::uint16_t KeyOf(int address) noexcept {
    return static_cast<std::uint16_t>(address & 0xFFFF);
  }

  LinkHold Find(int address);
  bool Exists(int address);
  // The entry of the address, or a new, closed one (instance and endpoints
  // as given) entered for it; `created` tells which.  Empty after End.
  LinkHold FindOrCreate(int address, int instance, std::uint8_t bulkIn, std::uint8_t bulkOut,
                        std::uint8_t interruptIn, bool& created);
  LinkHold FindOrCreate(int address, int instance, bool& created) {
    return FindOrCreate(address, instance, kDefaultBulkIn, kDefaultBulkOut, kDefaultInterruptIn,
                        created);
  }
  // Opens the held entry when it is not open yet, under the open lock;
  // true when it is open.
  bool EnsureOpen(Link& link);
  // Opens the pipe of `type` (0 to 2) unless its slot is filled, under the
  // open lock; true when the slot holds a pipe afterwards that opened.
  bool EnsurePipe(Link& link, int type);
  std::recursive_mutex& OpenLock() noexcept { return openLock_; }

  // Removes the entry of the address (nothing when there is none).
  void Remove(int address);

  // The lowest address below kAwaitedAddresses whose entry has interrupt
  // data, waiting for the data event while there is none; -1 at End.
  int AwaitEvent();

  // Library end: wakes and waits out every AwaitEvent, removes every entry,
  // both within kEndWait.  Calls after it find nothing and create nothing.
  void End();

 private:
  std::shared_ptr<Link> Take(int address);

  std::mutex tableMutex_;
  std::unordered_map<std::uint16_t, std::shared_ptr<Link>> table_;
  platform::Event dataEvent_{platform::EventReset::kAuto};
  platform::Event endEvent_{platform::EventReset::kManual};
  std::recursive_mutex openLock_;
  std::atomic<bool> ended_{false};
  std::mutex waitersMutex_;
  std::condition_variable waitersLeft_;
  int waiters_ = 0;
  std::vector<std::shared_ptr<Link>> abandoned_;  // by End, with a call still inside
};

}  // namespace fennick
