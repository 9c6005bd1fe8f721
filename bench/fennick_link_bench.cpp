// The instrument link's hot paths: one interrupt event from the model's
// emit to its bytes in queue 2 with the data event set, and the byte queue's
// single-byte and block operations.
#include <benchmark/benchmark.h>

#include "fennick/usb_connection.hpp"
#include "platform/usb/backend.hpp"
#include "simulators/instrument/instrument_model.hpp"

namespace {

constexpr std::uint8_t kBenchBus = 9;
// Upper bound on each wait for the data event; if it passes without a signal, the run stops as
// skipped.
constexpr std::uint32_t kEventWaitMs = 1000;

void InterruptDelivery(benchmark::State& state) {
  platform::usb::SelectBackend(platform::usb::BackendKind::kSim);
  simulators::instrument::InstrumentModel model;
  if (!model.Plug(kBenchBus, 1)) {
    state.SkipWithError("the model could not be plugged");
    return;
  }
  platform::Event dataEvent(platform::EventReset::kAuto);
  fennick::UsbConnection connection(0);
  connection.SetDataEvent(&dataEvent);
  if (!connection.Open() || !connection.OpenPipe(fennick::kPipeInterruptIn)) {
    state.SkipWithError("the connection could not be opened");
    return;
  }
  fennick::ByteQueue& queue = *connection.Queue(fennick::kPipeInterruptIn);
  std::vector<std::uint8_t> taken;
  for (auto _ : state) {
    model.EmitEvents(1);
    // The count is checked again after every wake, so the loop waits until at least one whole
    // event of kEventSize bytes is queued, however many signals that takes.
    while (queue.Count() < simulators::instrument::kEventSize) {
      if (!dataEvent.Wait(kEventWaitMs)) {
        state.SkipWithError("no event arrived");
        return;
      }
    }
    // Taking everything from position 0 empties the queue, so the next iteration's count starts
    // from zero.
    queue.TakeFront(0, fennick::ByteQueue::kUnlimited, taken);
  }
  connection.Close();
}
// Wall-clock time, so the waits on the event count, not only this thread's CPU time.
BENCHMARK(InterruptDelivery)->UseRealTime();

void QueueAppendTake(benchmark::State& state) {
  fennick::ByteQueue queue;
  for (auto _ : state) {
    queue.Append(0x5A);
    benchmark::DoNotOptimize(queue.Take());
  }
}
BENCHMARK(QueueAppendTake);

void QueueBlock(benchmark::State& state) {
  fennick::ByteQueue queue;
  const std::vector<std::uint8_t> block(static_cast<std::size_t>(state.range(0)), 0x5A);
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    queue.AppendBlock(block);
    // Taking back exactly the block's size leaves the queue empty, so each iteration does the same
    // work.
    queue.TakeFront(0, block.size(), out);
  }
  // For example, 64-byte blocks over 1,000 iterations report 64,000 bytes.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(QueueBlock)->Arg(8)->Arg(64)->Arg(512);

}  // namespace
