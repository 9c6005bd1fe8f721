/*
 * Enumerates instruments by opening driver instances in order on a fresh device list, and runs the
 * connection table. App maps the low 16 bits of each address to a shared Link and gives callers a
 * LinkHold that has entered it. Remove and End take links out of the table and Retire them:
 * transfers are cancelled until every holder has left, then the connection is closed. End first
 * wakes the AwaitEvent waiters through the end event and waits for them to leave, bounded by
 * kEndWait. A link that a call never leaves is kept in abandoned_ instead of being closed.
 */
#include "fennick/app.hpp"

#include <array>
#include <chrono>
#include <vector>

#include "fennick/timing.hpp"

namespace fennick {

namespace {

// Offsets of idVendor and idProduct in the standard USB device descriptor, which is 18 bytes long.
constexpr std::size_t kVendorIdOffset = 8;
constexpr std::size_t kProductIdOffset = 10;
constexpr std::size_t kDeviceDescriptorSize = 18;
constexpr int kBitsPerByte = 8;

std::uint16_t Le16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  // Low byte first: bytes 0x34 then 0x12 give 0x1234.
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << kBitsPerByte));
}

}  // namespace

int CountInstruments() {
  const driver::DeviceList list = driver::CreateDeviceList();
  int count = 0;
  // Counting stops at the first instance that fails to open, so such an instance hides every later
  // one.
  for (int instance = 0; instance < kMaxInstances; ++instance) {
    driver::Device scratch;
    if (driver::OpenInstance(scratch, instance, list) != 0) break;
    ++count;
  }
  return count;
}

InstrumentInfo DescribeInstrument(int n) {
  InstrumentInfo info;
  const driver::DeviceList list = driver::CreateDeviceList();
  // Earlier instances are opened only to step past them with the same stop-at-first-failure rule,
  // so n counts openable instances exactly as CountInstruments does.
  for (int instance = 0; instance < kMaxInstances && instance <= n; ++instance) {
    driver::Device scratch;
    if (driver::OpenInstance(scratch, instance, list) != 0) break;
    if (instance != n) continue;  // closed again at once
    std::vector<std::uint8_t> descriptor;
    // A failed or short descriptor leaves info at its defaults: instance -1 and inUse true.
    if (driver::GetDeviceDescriptor(scratch, descriptor) != 0 ||
        descriptor.size() < kDeviceDescriptorSize)
      break;
    info.instance = instance;
    info.vendorId = Le16(descriptor, kVendorIdOffset);
    info.productId = Le16(descriptor, kProductIdOffset);
    // A configuration that succeeds means the device is free, and it is undone at once. A failure
    // leaves inUse true.
    if (driver::SetConfiguration(scratch) == 0) {
      info.inUse = false;
      driver::Unconfigure(scratch);
    }
  }
  return info;
}

bool InstrumentOpens(int instance) {
  const driver::DeviceList list = driver::CreateDeviceList();
  driver::Device scratch;
  return driver::OpenInstance(scratch, instance, list) == 0;
}

bool Link::Enter() {
  std::lock_guard lock(mutex_);
  // Once the link is retired, no new call gets in, so the count Retire waits on can only fall.
  if (retired_) return false;
  ++inside_;
  return true;
}

void Link::Leave() {
  std::lock_guard lock(mutex_);
  // Only the last call to leave wakes Retire.
  if (--inside_ == 0) left_.notify_all();
}

bool Link::Retire(std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock lock(mutex_);
  retired_ = true;
  // A call may start a transfer just after a cancel: cancel again until
  // every call has left.  Transfers run only on an opened entry, whose
  // handle no call changes any more.
  for (;;) {
    connection_.CancelTransfers(opened_.load());
    // Each round waits at most kRemovalRecancel, cut short to the deadline when that comes first.
    auto wake = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRemovalRecancel.Ms());
    if (deadline && *deadline < wake) wake = *deadline;
    if (left_.wait_until(lock, wake, [this] { return inside_ == 0; })) break;
    // The deadline has passed with a call still inside: the connection stays open, retired_ stays
    // true, and false is returned.
    if (deadline && std::chrono::steady_clock::now() >= *deadline) return false;
  }
  // Close runs after unlocking, and only once inside_ is zero; retired_ keeps every later call
  // out.
  lock.unlock();
  connection_.Close();
  opened_.store(false);
  return true;
}

LinkHold::LinkHold(std::shared_ptr<Link> link) {
  // A link that is being retired gives an empty hold, so callers treat it like a missing entry.
  if (link && link->Enter()) link_ = std::move(link);
}

LinkHold::~LinkHold() { Release(); }

void LinkHold::Release() noexcept {
  // After the reset a second Release does nothing, so an explicit Release followed by the
  // destructor leaves only once.
  if (link_) link_->Leave();
  link_.reset();
}

App::App() = default;

App::~App() { End(); }

LinkHold App::Find(int address) {
  std::shared_ptr<Link> link;
  {
    std::lock_guard lock(tableMutex_);
    // Only the shared_ptr is copied under the table lock. If a Remove comes in between, Enter
    // fails and the hold is empty.
    const auto it = table_.find(KeyOf(address));
    if (it != table_.end()) link = it->second;
  }
  return LinkHold(std::move(link));
}

bool App::Exists(int address) {
  std::lock_guard lock(tableMutex_);
  return table_.count(KeyOf(address)) != 0;
}

LinkHold App::FindOrCreate(int address, int instance, std::uint8_t bulkIn, std::uint8_t bulkOut,
                           std::uint8_t interruptIn, bool& created) {
  created = false;
  std::shared_ptr<Link> link;
  {
    std::lock_guard lock(tableMutex_);
    // Refusing after End keeps the table empty once End has swapped it out.
    if (ended_.load()) return {};
    // operator[] inserts an empty slot for a new key, which is filled just below under the same
    // lock.
    auto& slot = table_[KeyOf(address)];
    if (!slot) {
      slot = std::make_shared<Link>(instance, bulkIn, bulkOut, interruptIn);
      // Every connection signals the one shared data event that AwaitEvent waits on.
      slot->Connection().SetDataEvent(&dataEvent_);
      created = true;
    }
    link = slot;
  }
  return LinkHold(std::move(link));
}

bool App::EnsureOpen(Link& link) {
  // Double-checked: the unlocked test skips the open lock once the link is open, and the locked
  // test stops two callers from opening it twice. A failed open leaves opened_ false, so the next
  // call tries again.
  if (link.Opened()) return true;
  std::lock_guard lock(openLock_);
  if (link.Opened()) return true;
  const bool opened = link.connection_.Open();
  link.opened_.store(opened);
  return opened;
}

bool App::EnsurePipe(Link& link, int type) {
  UsbConnection& connection = link.Connection();
  if (connection.HasPipe(type)) return true;
  std::lock_guard lock(openLock_);
  if (connection.HasPipe(type)) return true;
  return connection.OpenPipe(type);
}

std::shared_ptr<Link> App::Take(int address) {
  std::lock_guard lock(tableMutex_);
  const auto it = table_.find(KeyOf(address));
  if (it == table_.end()) return nullptr;
  // Once erased, later Find calls miss at once, while current holders keep the Link alive through
  // their shared_ptrs.
  std::shared_ptr<Link> link = std::move(it->second);
  table_.erase(it);
  return link;
}

void App::Remove(int address) {
  if (std::shared_ptr<Link> link = Take(address)) link->Retire();
}

int App::AwaitEvent() {
  {
    std::lock_guard lock(waitersMutex_);
    // ended_ is tested and the waiter counted under the mutex that End sets ended_ under, so End
    // either counts this waiter or this call returns -1.
    if (ended_.load()) return -1;
    ++waiters_;
  }
  int found = -1;
  platform::Event* const events[] = {&endEvent_, &dataEvent_};
  while (!ended_.load()) {
    {
      std::lock_guard lock(tableMutex_);
      // Addresses are scanned upward from 0, so the lowest one with queued interrupt bytes wins.
      for (int address = 0; address < kAwaitedAddresses && found < 0; ++address) {
        const auto it = table_.find(KeyOf(address));
        if (it != table_.end() && it->second->Connection().Queue(kPipeInterruptIn)->Count() > 0)
          found = address;
      }
    }
    if (found >= 0) break;
    // After each wake the table is scanned again. The manual-reset end event stays set, so every
    // later wait also returns at once.
    platform::WaitForAny(events, platform::kInfinite);
  }
  std::lock_guard lock(waitersMutex_);
  if (--waiters_ == 0) waitersLeft_.notify_all();
  // End takes priority over a found address.
  return ended_.load() ? -1 : found;
}

void App::End() {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // When kEndWait is kInfinite there is no deadline, and both waits below block until they are
  // done.
  if (const std::uint32_t bound = kEndWait.Ms(); bound != platform::kInfinite) {
    deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound);
  }
  {
    std::unique_lock lock(waitersMutex_);
    ended_.store(true);
    endEvent_.Set();
    const auto left = [this] { return waiters_ == 0; };
    if (deadline) {
      waitersLeft_.wait_until(lock, *deadline, left);
    } else {
      waitersLeft_.wait(lock, left);
    }
  }
  std::unordered_map<std::uint16_t, std::shared_ptr<Link>> links;
  {
    std::lock_guard lock(tableMutex_);
    // The swap empties the table in one locked step. Retiring happens outside the lock, so its
    // waits never block lookups.
    links.swap(table_);
  }
  for (auto& [key, link] : links) {
    if (link->Retire(deadline)) continue;
    // A call never came back (its thread parked by an exiting JVM): its
    // entry stays as it is, so that nothing is closed or freed under it.
    std::lock_guard lock(tableMutex_);
    // Holding the shared_ptr here keeps the Link alive for the App's whole lifetime, under the
    // call still inside it.
    abandoned_.push_back(std::move(link));
  }
}

}  // namespace fennick
