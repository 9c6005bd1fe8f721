// One 4096-pixel 32-bit scan (a 16,392-byte unsolicited payload) from a
// device on the simulated USB bus through the kernel-driver transport's
// receive thread into the unsolicited queue, until the unsolicited event is
// set and the message is taken.  The median of the repetitions is the figure
// to watch (goal: at most 250 us on the development machine).  The
// transport's timings stay at their defaults (SYSTEM_TIMING may change them);
// its pause before the first read lies before each repetition's iterations.
#include <benchmark/benchmark.h>

#include <numeric>

#include "platform/sync.hpp"
#include "platform/usb/device_ids.hpp"
#include "platform/usb/testbed/sim_device.hpp"
#include "spectrometer/link/usb_frame.hpp"
#include "spectrometer/link/usb_network.hpp"

namespace {

using namespace spectrometer::link;
namespace usb = platform::usb;

constexpr std::size_t kPixels = 4096;
constexpr std::size_t kScanHeader = 8;
constexpr std::size_t kPayload = kScanHeader + kPixels * sizeof(std::uint32_t);  // 16,392 bytes
constexpr std::uint16_t kHighSpeedPacket = 512;
constexpr std::uint8_t kIn = 0x81;

void ScanToUnsolicitedQueue(benchmark::State& state) {
  usb::SelectBackend(usb::BackendKind::kSim);
  usb::testbed::SimDevice device(
      usb::testbed::SpectrometerLayout(usb::kHx2040KernelDriverId, kHighSpeedPacket), 1, {1});
  if (!device.Plug()) {
    state.SkipWithError("cannot plug the device");
    return;
  }
  UsbNetwork<Hx2040Form> network;
  network.Enumerate(0);
  auto port = network.CreateInterface(0);
  platform::Event receive(platform::EventReset::kManual);
  platform::Event unsolicited(platform::EventReset::kManual);
  platform::Event error(platform::EventReset::kAuto);
  if (!port || port->OpenPort(&receive, &unsolicited, &error) != 0) {
    state.SkipWithError("cannot open the port");
    return;
  }
  std::vector<std::uint8_t> payload(kPayload);
  std::iota(payload.begin(), payload.end(), 0);
  const auto frame = BuildUsbFrame(kFrameUnsolicited, 0, payload);
  for (auto _ : state) {
    device.QueueIn(kIn, frame);
    unsolicited.Wait(platform::kInfinite);
    auto message = port->GetUnsolMsg();
    if (!message || message->Length() != kPayload) state.SkipWithError("scan lost");
    benchmark::DoNotOptimize(message);
  }
  port->ClosePort();
}

BENCHMARK(ScanToUnsolicitedQueue)->UseRealTime()->Repetitions(9)->Unit(benchmark::kMicrosecond);

}  // namespace
