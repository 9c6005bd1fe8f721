/*
 * Implements the building blocks of a simulated device. PtyServer opens a pseudo-terminal in raw
 * mode and keeps the slave open itself. Its reader thread passes everything written to the slave
 * on to a sink, while Write sends bytes back; an eventfd wakes both the reader and blocked writers
 * when Close runs. UsbPlug presents a device with one bulk IN and one bulk OUT endpoint on the
 * simulated bus; it passes OUT transfers to its sink only while plugged and adds zero-length
 * packets to IN frames where needed. FaultScript hands out scripted faults by command key, and
 * Worker runs posted jobs in order on one thread until stopped.
 */
#include "simulators/device_frame/device_frame.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <vector>

#include "platform/usb/testbed/descriptor_builder.hpp"

namespace simulators::device_frame {

namespace {

constexpr std::size_t kReadBlock = 4096;
constexpr std::size_t kPtyNameSize = 128;
// The status the simulated bus calls use for success.
constexpr std::uint32_t kSuccess = 0;
constexpr int kWaitForever = -1;

// Raw mode on the line discipline both sides share: no echo, no editing.
bool MakeRaw(int fd) {
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) return false;
  ::cfmakeraw(&settings);
  return ::tcsetattr(fd, TCSANOW, &settings) == 0;
}

// Slave descriptors of closed ptys, held until the process ends so that
// their numbers (and paths) are not reused while code of this process may
// still open the old path.  Never destroyed: closing at exit would race
// threads still running then.
void RetireSlave(platform::UniqueFd slave) {
  // Function-local statics, so the first call creates them thread-safely.
  static std::mutex* const lock = new std::mutex;
  static auto* const retired = new std::vector<platform::UniqueFd>;
  std::lock_guard guard(*lock);
  retired->push_back(std::move(slave));
}

}  // namespace

// ---------------------------------------------------------------- PtyServer

PtyServer::~PtyServer() { Close(); }

std::string PtyServer::Open(ByteSink sink, std::string link) {
  // Any earlier pty is closed first, outside stateMutex_, because Close takes that lock itself.
  Close();
  std::lock_guard lock(stateMutex_);
  platform::UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  // On any failure the answer is an empty string. Descriptors opened so far close when their
  // UniqueFd leaves scope, and no member changes.
  if (!master.Valid() || ::grantpt(master.Get()) != 0 || ::unlockpt(master.Get()) != 0) return {};
  char name[kPtyNameSize] = {};
  if (::ptsname_r(master.Get(), name, sizeof name) != 0) return {};
  platform::UniqueFd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave.Valid() || !MakeRaw(slave.Get())) return {};
  platform::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.Valid()) return {};
  // A non-blocking master means a read or write returns EAGAIN instead of stalling, and waiting
  // happens only in poll, where the wake can interrupt it.
  if (::fcntl(master.Get(), F_SETFL, ::fcntl(master.Get(), F_GETFL) | O_NONBLOCK) != 0) return {};
  // Whatever exists at the link path is removed and replaced by a symlink to the slave; if the
  // symlink fails, the open is abandoned.
  if (!link.empty()) {
    ::unlink(link.c_str());
    if (::symlink(name, link.c_str()) != 0) return {};
  }
  link_ = std::move(link);
  master_ = std::move(master);
  // Holding this slave open keeps the master usable while outside clients open and close the path.
  ownSlave_ = std::move(slave);
  wake_ = std::move(wake);
  path_ = name;
  sink_ = std::move(sink);
  // open_ is set before the thread starts, because ReadLoop leaves at once when it reads false.
  open_.store(true);
  reader_ = std::thread([this] { ReadLoop(); });
  return path_;
}

std::string PtyServer::SlavePath() const {
  std::lock_guard lock(stateMutex_);
  return path_;
}

void PtyServer::ReadLoop() {
  std::uint8_t block[kReadBlock];
  while (open_.load()) {
    pollfd fds[2] = {{master_.Get(), POLLIN, 0}, {wake_.Get(), POLLIN, 0}};
    if (::poll(fds, 2, kWaitForever) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any event on the wake ends the loop, even when the master has data pending.
    if (fds[1].revents != 0) return;
    const ssize_t n = ::read(master_.Get(), block, sizeof block);
    if (n > 0) {
      // The sink runs on the reader thread, once per read of up to kReadBlock bytes, so a message
      // may arrive split or joined with the next.
      if (sink_) sink_(std::span<const std::uint8_t>(block, static_cast<std::size_t>(n)));
      continue;
    }
    // EAGAIN is expected on the non-blocking master when poll woke without data.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    // EIO cannot come while the own slave is open; anything else ends it.
    return;
  }
}

bool PtyServer::WaitWritable() {
  pollfd fds[2] = {{master_.Get(), POLLOUT, 0}, {wake_.Get(), POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, kWaitForever) >= 0) break;
    if (errno != EINTR) return false;
  }
  // False when the wake fired or the server closed, so a blocked writer gives up; true means the
  // master may accept output.
  return fds[1].revents == 0 && open_.load();
}

bool PtyServer::Write(std::span<const std::uint8_t> bytes) {
  // The write lock keeps concurrent writes from interleaving and lets Close wait for a writer
  // before closing descriptors.
  std::lock_guard writing(writeMutex_);
  if (!open_.load()) return false;
  std::size_t done = 0;
  // Partial writes continue from `done` until every byte is sent. EAGAIN or EINTR fall through to
  // wait for room; other errors fail.
  while (done < bytes.size()) {
    const ssize_t n = ::write(master_.Get(), bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (!WaitWritable()) return false;
  }
  return true;
}

void PtyServer::Close() {
  std::lock_guard lock(stateMutex_);
  // The exchange lets only one Close do the work; later calls, and calls on a server never opened,
  // return at once.
  if (!open_.exchange(false)) return;
  if (!link_.empty()) ::unlink(link_.c_str());  // the node goes first
  link_.clear();
  const std::uint64_t one = 1;
  // The eventfd write wakes the reader and any writer out of poll.
  [[maybe_unused]] const ssize_t woke = ::write(wake_.Get(), &one, sizeof one);
  // The reader is joined before the descriptors close, so it never polls a closed or reused
  // descriptor.
  if (reader_.joinable()) reader_.join();
  {
    std::lock_guard writing(writeMutex_);  // a writer leaves its wait at the wake
    master_.Reset();
    RetireSlave(std::move(ownSlave_));
    wake_.Reset();
  }
  // The sink is cleared only after the join, when no sink call can still be running.
  sink_ = nullptr;
  path_.clear();
}

// ------------------------------------------------------------------ UsbPlug

namespace {

platform::usb::testbed::DeviceLayout SpectrometerInterface(platform::usb::DeviceId id,
                                                           std::uint16_t packet) {
  // Both endpoints use the same maximum packet size.
  return {id,
          {{kBulkIn, platform::usb::EndpointType::kBulk, packet},
           {kBulkOut, platform::usb::EndpointType::kBulk, packet}},
          0};
}

}  // namespace

// Both descriptors are built from the same layout, and the packet size follows the speed flag.
UsbPlug::UsbPlug(platform::usb::DeviceId id, bool highSpeed, ByteSink sink)
    : SimModel(platform::usb::testbed::BuildDeviceDescriptor(
                   SpectrometerInterface(id, highSpeed ? kHighSpeedPacket : kFullSpeedPacket)),
               platform::usb::testbed::BuildConfigDescriptor(
                   SpectrometerInterface(id, highSpeed ? kHighSpeedPacket : kFullSpeedPacket))),
      identity_(id),
      packetSize_(highSpeed ? kHighSpeedPacket : kFullSpeedPacket),
      sink_(std::move(sink)) {}

UsbPlug::~UsbPlug() { Unplug(); }

bool UsbPlug::Plug(std::uint8_t bus, std::vector<std::uint8_t> ports) {
  // Sink calls stop and the device is unplugged first, so every plug starts from the unplugged
  // state. accepting_ turns true before SimModel::Plug, so OUT transfers that arrive right after
  // plugging are delivered. Bus and ports are stored even if the plug then fails, so Replug
  // retries the same place.
  std::lock_guard lock(plugMutex_);
  {
    // The exclusive lock waits for any OnOut holding the shared lock.
    std::unique_lock exclusive(callbacks_);
    accepting_ = false;
  }
  SimModel::Unplug();
  bus_ = bus;
  ports_ = std::move(ports);
  {
    std::unique_lock exclusive(callbacks_);
    accepting_ = true;
  }
  return SimModel::Plug(bus_, ports_);
}

void UsbPlug::Unplug() {
  std::lock_guard lock(plugMutex_);
  {
    // Waits for a sink call in progress; none starts after this.
    std::unique_lock exclusive(callbacks_);
    accepting_ = false;
  }
  SimModel::Unplug();
}

bool UsbPlug::Replug() {
  std::vector<std::uint8_t> ports;
  std::uint8_t bus = 0;
  {
    std::lock_guard lock(plugMutex_);
    // False when never plugged, since no ports are stored then. The lock is released before Plug,
    // which takes plugMutex_ again.
    if (ports_.empty()) return false;
    ports = ports_;
    bus = bus_;
  }
  return Plug(bus, std::move(ports));
}

bool UsbPlug::QueueIn(std::span<const std::uint8_t> frame) {
  if (SimModel::QueueIn(kBulkIn, frame) != kSuccess) return false;
  // A frame filling whole packets ends the host's read only with a
  // zero-length packet after it.
  if (!frame.empty() && frame.size() % packetSize_ == 0) {
    return QueuePacket(kBulkIn, {}) == kSuccess;
  }
  return true;
}

void UsbPlug::DeliverOut(std::span<const std::uint8_t> bytes) {
  // Unlike OnOut, this calls the sink without the callbacks_ lock or the accepting_ check.
  if (sink_) sink_(bytes);
}

std::uint32_t UsbPlug::OnOut(std::uint8_t endpoint, const std::uint8_t* data, std::size_t length) {
  // The shared lock lets OUT callbacks run together while Plug and Unplug wait for them. Transfers
  // arriving while not accepting, or on another endpoint, are dropped but still reported as
  // success.
  std::shared_lock shared(callbacks_);
  if (!accepting_ || endpoint != kBulkOut) return kSuccess;
  if (sink_) sink_(std::span<const std::uint8_t>(data, length));
  return kSuccess;
}

// -------------------------------------------------------------- FaultScript

void FaultScript::Add(Fault fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back(std::move(fault));
}

std::optional<Fault> FaultScript::Take(int key) {
  std::lock_guard lock(mutex_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    // The first fault in insertion order whose key matches, or is kAnyCommand, is taken.
    if (it->key != key && it->key != kAnyCommand) continue;
    Fault taken = *it;
    // times 1 removes the fault and higher values count down, so times 3 fires three times; 0 or
    // less leaves it in place to fire on every match. The returned copy carries times as it was
    // before the decrement.
    if (it->times == 1) {
      faults_.erase(it);
    } else if (it->times > 1) {
      --it->times;
    }
    return taken;
  }
  return std::nullopt;
}

std::size_t FaultScript::Pending() const {
  std::lock_guard lock(mutex_);
  // Counts scripted entries, not their remaining repetitions.
  return faults_.size();
}

void FaultScript::Clear() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

// ------------------------------------------------------------------- Worker

Worker::Worker() : thread_([this] { Run(); }) {}

Worker::~Worker() { Stop(); }

void Worker::Post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    // After Stop, posted jobs are dropped.
    if (stopping_.load()) return;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_all();
}

void Worker::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_.store(true);
    // Queued jobs that have not started are discarded; a running job finishes before the join.
    jobs_.clear();
  }
  wake_.notify_all();
  // The join is skipped when Stop runs on the worker's own thread, such as from inside a job,
  // since a thread cannot join itself.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool Worker::SleepFor(std::uint32_t ms) {
  std::unique_lock lock(mutex_);
  // Sleeps up to `ms` milliseconds. Answers true when the full time passed and false when Stop
  // ended the wait early.
  return !wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_.load(); });
}

void Worker::Run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_.load() || !jobs_.empty(); });
      // Stopping wins over queued jobs.
      if (stopping_.load()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // The job runs outside the lock, so Post and Stop do not wait for it.
    job();
  }
}

}  // namespace simulators::device_frame
