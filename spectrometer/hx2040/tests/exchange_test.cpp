// The command exchange against the device model: mapped error codes after
// the whole wait, wrong ids, a foreign sequence byte, the API lock between
// callers, a command re-entered while one is pending and the answer to a
// command sent without waiting.
#include <chrono>
#include <functional>
#include <span>
#include <thread>
#include <vector>

#include "device_fixture.hpp"

namespace hx2040_test {
namespace {

constexpr std::uint32_t kShortWaitMs = 200;
constexpr std::uint32_t kLateMs =
    kShortWaitMs / 2;              // an answer this late comes during the next wait
constexpr std::uint8_t kBusy = 5;  // the device's code: still busy

class ExchangeTest : public ConnectedDeviceTest {
 protected:
  std::string ExtraTimings() const override {
    const std::string wait = std::to_string(kShortWaitMs);
    return "hx2040.REC_GET_DIG_IN=" + wait + ";hx2040.REC_SET_DIG_OUT=" + wait +
           ";hx2040.REC_SET_SYNC_MASTER=" + wait + ";hx2040.REC_SET_TRIGGER_MODE=" + wait +
           ";hx2040.REC_SET_PRESCAN=" + wait;
  }
};

// An error response holds fewer bytes than awaited, so the caller learns
// the code only when the wait is over.
TEST_P(ExchangeTest, DeviceErrorCodesMapAfterTheWholeWait) {
  const struct {
    int code;
    int result;
  } cases[] = {{1, -1}, {13, -15}, {14, -13}, {35, -15}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    rig_->AddFault(frame::FaultKind::kErrorCode, hx::REC_GET_DIG_IN, c.code);
    std::uint8_t value = 0xEE;
    int result = 0;
    const std::uint64_t took = ElapsedMs([&] { result = rig_->device->GetDigIn(0, &value); });
    EXPECT_EQ(result, c.result);
    EXPECT_GE(took, kShortWaitMs);
    EXPECT_EQ(value, 0xEE);  // untouched
  }
}

// The four selections report -6 for a short answer, where the others give
// the device's code.
TEST_P(ExchangeTest, SelectionsReportATimeoutForAnErrorAnswer) {
  const struct {
    const char* name;
    std::uint8_t code;
    std::function<int(hx::Device&)> call;
    int result;
  } cases[] = {
      {"SelectSyncMaster", hx::REC_SET_SYNC_MASTER,
       [](hx::Device& d) { return d.SelectSyncMaster(1); }, -6},
      {"SelectHwTriggerMode", hx::REC_SET_TRIGGER_MODE,
       [](hx::Device& d) { return d.SelectHwTriggerMode(); }, -6},
      {"SelectSwTriggerMode", hx::REC_SET_TRIGGER_MODE,
       [](hx::Device& d) { return d.SelectSwTriggerMode(); }, -6},
      {"SetPrescanMode", hx::REC_SET_PRESCAN, [](hx::Device& d) { return d.SetPrescanMode(1); },
       -6},
      {"SetDigOut", hx::REC_SET_DIG_OUT, [](hx::Device& d) { return d.SetDigOut(1, 1); }, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig_->AddFault(frame::FaultKind::kErrorCode, c.code, 1);
    EXPECT_EQ(c.call(*rig_->device), c.result);
  }
}

TEST_P(ExchangeTest, AnswerWithAnotherIdIsACommunicationError) {
  rig_->AddFault(frame::FaultKind::kWrongId, hx::REC_GET_DIG_IN, 0x8B);
  std::uint8_t value = 0xEE;
  EXPECT_EQ(rig_->device->GetDigIn(0, &value), -16);
  EXPECT_EQ(value, 0xEE);
  // The device stays usable.
  rig_->model.SetDigitalIn(0, 3);
  EXPECT_EQ(rig_->device->GetDigIn(0, &value), 0);
  EXPECT_EQ(value, 3);
}

// The sequence byte of an answer is read, never checked: answers carrying
// the model's own counter, an echo, or any other byte are all taken.
TEST_P(ExchangeTest, AnswersWithAnySequenceByteAreTaken) {
  rig_->model.SetDigitalIn(1, 9);
  std::uint8_t value = 0;
  rig_->AddFault(frame::FaultKind::kWrongSequence, hx::REC_GET_DIG_IN, 0x77);
  EXPECT_EQ(rig_->device->GetDigIn(1, &value), 0);
  EXPECT_EQ(value, 9);
  rig_->model.echoSequence = true;
  value = 0;
  EXPECT_EQ(rig_->device->GetDigIn(1, &value), 0);
  EXPECT_EQ(value, 9);
}

// A second caller waits for the API lock and runs after the first.
TEST_P(ExchangeTest, SecondCallerWaitsForTheFirstAndThenRuns) {
  Watchdog watchdog;
  rig_->AddFault(frame::FaultKind::kDelay, hx::REC_GET_DIG_IN, -1, kShortWaitMs / 2);
  rig_->model.SetDigitalIn(0, 4);
  std::uint8_t value = 0;
  int first = 1;
  std::thread caller([&] { first = rig_->device->GetDigIn(0, &value); });
  ASSERT_TRUE(rig_->model.WaitForCommand(hx::REC_GET_DIG_IN, 5000));
  EXPECT_EQ(rig_->device->SetDigOut(2, 1), 0);
  caller.join();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(value, 4);
  const auto log = rig_->model.Log();
  std::vector<std::uint8_t> codes;
  for (const auto& c : log) {
    if (c.code == hx::REC_GET_DIG_IN || c.code == hx::REC_SET_DIG_OUT) codes.push_back(c.code);
  }
  EXPECT_EQ(codes, (std::vector<std::uint8_t>{hx::REC_GET_DIG_IN, hx::REC_SET_DIG_OUT}));
}

// A command started while one of the same device is pending (here from the
// exchange itself, right after its send) is refused unsent.
TEST_P(ExchangeTest, CommandReenteredDuringAPendingOneIsRefusedUnsent) {
  int reentered = 0;
  rig_->device->SetAfterSendHook([&] {
    std::uint8_t ignored = 0;
    reentered = rig_->device->GetDigIn(0, &ignored);
  });
  rig_->model.ClearLog();
  EXPECT_EQ(rig_->device->SetDigOut(0, 1), 0);
  rig_->device->SetAfterSendHook(nullptr);
  EXPECT_EQ(reentered, -5);
  EXPECT_EQ(rig_->CountCommands(hx::REC_GET_DIG_IN), 0u);
  EXPECT_EQ(rig_->CountCommands(hx::REC_SET_DIG_OUT), 1u);
}

// The answer to a command sent without waiting is dropped wherever it
// turns up, so the next exchange reads only its own: an answer or an error
// answer arriving while the next command waits, or none at all (then, once
// its wait is over, the next answer with its id is the next command's).
TEST_P(ExchangeTest, AnswerToACommandSentWithoutWaitingNeverReachesTheNextExchange) {
  Watchdog watchdog;
  // Waits long enough for any load; only a confused exchange runs into them.
  constexpr std::uint32_t kLongWaitMs = 3000;
  SetTimings("hx2040.REC_GET_DIG_IN=" + std::to_string(kLongWaitMs) +
             ";hx2040.REC_SET_DIG_OUT=" + std::to_string(kLongWaitMs));
  struct Case {
    const char* name;
    std::function<void(ModelDevice&)> script;  // what the model does with the unawaited command
    std::uint32_t answerWaitMs;                // how long its answer may still come
    bool nextIsTheSameCommand;                 // else the next command reads an input
  };
  const Case cases[] = {
      {"answer behind the next command",
       [](ModelDevice& r) {
         r.AddFault(frame::FaultKind::kDelay, hx::REC_SET_DIG_OUT, -1, kLateMs);
       },
       kLongWaitMs, false},
      {"error answer behind the next command",
       [](ModelDevice& r) {
         frame::Fault fault;
         fault.kind = frame::FaultKind::kCustom;
         fault.key = hx::REC_SET_DIG_OUT;
         fault.custom = [](std::span<const std::uint8_t> command) {
           std::this_thread::sleep_for(std::chrono::milliseconds(kLateMs));
           return std::vector<std::vector<std::uint8_t>>{{hx::kErrorResponseId, command[1], kBusy}};
         };
         r.model.Faults().Add(fault);
       },
       kLongWaitMs, false},
      {"no answer at all",
       [](ModelDevice& r) { r.AddFault(frame::FaultKind::kNoAnswer, hx::REC_SET_DIG_OUT); },
       kShortWaitMs, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    rig_->model.SetDigitalIn(0, 0x5A);
    k.script(*rig_);
    ASSERT_EQ(rig_->device->SendWithoutResponse(
                  hx::REC_SET_DIG_OUT,
                  [](spectrometer::link::SendMessageBuf& m) { return hx::BuildSetDigOut(m, 2, 1); },
                  k.answerWaitMs),
              0);
    std::uint8_t value = 0;
    if (k.nextIsTheSameCommand) {
      platform::SleepMs(k.answerWaitMs + kLateMs);  // the unawaited answer will not come any more
      EXPECT_EQ(rig_->device->SetDigOut(2, 0), 0);
    } else {
      EXPECT_EQ(rig_->device->GetDigIn(0, &value), 0);
      EXPECT_EQ(value, 0x5A);
    }
    // And the one after it as well.
    rig_->model.SetDigitalIn(0, 0x3C);
    EXPECT_EQ(rig_->device->GetDigIn(0, &value), 0);
    EXPECT_EQ(value, 0x3C);
  }
  // A device that is not ready sends nothing.
  rig_->device->Disconnect();
  EXPECT_EQ(rig_->device->SendWithoutResponse(
                hx::REC_SET_DIG_OUT,
                [](spectrometer::link::SendMessageBuf& m) { return hx::BuildSetDigOut(m, 2, 1); },
                kShortWaitMs),
            -3);
}

INSTANTIATE_TEST_SUITE_P(Transports, ExchangeTest,
                         ::testing::Values(Transport::kPty, Transport::kUsb), TransportName);

}  // namespace
}  // namespace hx2040_test
