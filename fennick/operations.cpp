#include "fennick/operations.hpp"

#include "fennick/timing.hpp"
#include "platform/clock.hpp"
#include "platform/notice.hpp"

namespace fennick {

namespace {
constexpr char kLibrary[] = "Fennick";
}

bool ValidPipeType(int type) noexcept { return type >= 0 && type < kPipeTypes; }

LinkHold EnsurePipe(App& app, int address, int type, std::uint8_t bulkIn, std::uint8_t bulkOut,
                    std::uint8_t interruptIn) {
  if (!ValidPipeType(type)) return {};
  bool created = false;
  LinkHold link = app.FindOrCreate(address, address, bulkIn, bulkOut, interruptIn, created);
  if (!link || !app.EnsureOpen(*link)) return {};
  if (type == kPipeControlOut || type == kPipeControlIn) return link;
  if (!app.EnsurePipe(*link, type)) return {};
  return link;
}

std::optional<std::uint8_t> ReadBulkByte(Link& link) {
  UsbConnection& connection = link.Connection();
  ByteQueue& queue = *connection.Queue(kPipeBulkIn);
  const std::uint64_t start = platform::MonotonicMs();
  for (;;) {
    std::uint8_t byte = 0;
    if (queue.TryTake(byte)) return byte;
    // A read that brought nothing (a zero-length packet) is repeated while
    // the time-out has not passed in all.  A reader that waited for another
    // one's transfer takes its bytes instead of starting one of its own.
    if (platform::MonotonicMs() - start >= ReadTimeoutMs()) return std::nullopt;
    if (!link.Opened() || !connection.ReadBulk(UsbConnection::BulkRead::kWhenEmpty)) {
      if (queue.TryTake(byte)) return byte;  // another reader's bytes
      return std::nullopt;
    }
  }
}

std::optional<std::uint8_t> AwaitInterruptByte(UsbConnection& connection) {
  ByteQueue& queue = *connection.Queue(kPipeInterruptIn);
  for (int look = 0; look < kReadLooks && !connection.Cancelled(); ++look) {
    std::uint8_t byte = 0;
    if (queue.TryTake(byte)) return byte;
    platform::SleepMs(kReadLookInterval.Ms());
  }
  return std::nullopt;
}

void Connect(App& app, int address, int type, int instance, bool removeOnFailure) {
  if (!ValidPipeType(type)) return;
  std::unique_lock lock(app.OpenLock());
  bool created = false;
  LinkHold link = app.FindOrCreate(address, instance, created);
  if (!link) return;
  if (!app.EnsureOpen(*link)) {
    platform::Notice(kLibrary, kLibrary, "Open failed!");
    if (removeOnFailure) {
      // Out of the table at once; closed once no other call is inside (one
      // may wait for the open lock, so it is released first).
      link.Release();
      lock.unlock();
      app.Remove(address);
    }
    return;
  }
  if (type <= kPipeInterruptIn && !app.EnsurePipe(*link, type)) {
    platform::Notice(kLibrary, kLibrary, "OpenPipe failed!");
  }
}

}  // namespace fennick
