// A small transport for the framework's tests: a port whose receive thread
// turns the frames the test feeds into messages for the port's queues, and a
// network that lists a given number of such ports.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/sync.hpp"
#include "platform/thread.hpp"
#include "spectrometer/link/link.hpp"

namespace spectrometer::link::testing {

// One frame as a receiver would cut it from the link.
struct TestFrame {
  std::uint8_t type = kFrameCommand;
  std::vector<std::uint8_t> payload;
};

// What outlives a port, so that a test can look after the port is gone.
struct PortProbe {
  std::atomic<bool> threadRunning{false};
  std::atomic<int> threadsEnded{0};
  std::vector<std::vector<std::uint8_t>> sent;  // frames written (type byte first)
};

template <class Form>
class TestPortCore : public PhysInterface<Form> {
 public:
  TestPortCore(std::string name, std::shared_ptr<PortProbe> probe)
      : PhysInterface<Form>(std::move(name)), probe_(std::move(probe)) {}
  ~TestPortCore() override { Close(); }

  // Hands a frame to the receive thread (only while the port is open).
  void Feed(TestFrame frame) {
    {
      std::lock_guard lock(feedLock_);
      feed_.push_back(std::move(frame));
    }
    wake_.Set();
  }

  void ClosePort() override { Close(); }
  bool IsLinkAlive() override { return open_; }
  bool HasReceivedMsg() override { return queues_ && queues_->HasReceivedMessage(); }
  std::unique_ptr<RecMessageBuf> GetReceivedMsg() override {
    Debug<Form>::DebugLog(category::kPort, "TestNetworkInterface: GetReceivedMsg");
    return queues_ ? queues_->GetReceivedFrame() : nullptr;
  }
  int GetPortNumber() override { return 0; }

  // Waits (at most 10 s) until the receive thread has handed `count` frames
  // in all to the queues since the port was created.
  bool WaitProcessed(int count) {
    std::unique_lock lock(feedLock_);
    return processedChanged_.wait_for(lock, std::chrono::seconds(10),
                                      [&] { return processed_ >= count; });
  }

  // The thread's queues while the port is open.
  ReceiveQueues<Form>* Queues() { return queues_.get(); }

 protected:
  std::uint32_t Open() {
    if (open_) return 183;
    queues_ = std::make_unique<ReceiveQueues<Form>>();
    terminate_ = false;
    platform::Event ready(platform::EventReset::kManual);
    const bool started = thread_.Start({"test-receive"}, [this, &ready] {
      probe_->threadRunning = true;
      ready.Set();
      Run();
      probe_->threadRunning = false;
      ++probe_->threadsEnded;
    });
    if (!started || !ready.Wait(10000)) return 1460;
    open_ = true;
    return 0;
  }

  bool Send(std::uint8_t type, Message* message) {
    if (message == nullptr) return false;
    const bool ok = open_;
    if (ok) {
      std::vector<std::uint8_t> frame{type};
      frame.insert(frame.end(), message->Bytes().begin(), message->Bytes().end());
      probe_->sent.push_back(std::move(frame));
    }
    message->ReleaseStorage();
    return ok;
  }

  std::unique_ptr<ReceiveQueues<Form>> queues_;

 private:
  void Run() {
    while (true) {
      wake_.Wait(platform::kInfinite);
      std::deque<TestFrame> frames;
      {
        std::lock_guard lock(feedLock_);
        frames.swap(feed_);
      }
      for (TestFrame& frame : frames) {
        std::lock_guard parse(queues_->ParserLock());
        auto message = std::make_unique<RecMessageBuf>(Form::kSerialMessageCapacity);
        message->Append(frame.payload);
        queues_->SetReceivedMessage(std::move(message), frame.type);
      }
      {
        std::lock_guard lock(feedLock_);
        processed_ += static_cast<int>(frames.size());
      }
      processedChanged_.notify_all();
      if (terminate_) return;
    }
  }

  void Close() {
    if (thread_.Joinable()) {
      terminate_ = true;
      wake_.Set();
      thread_.Join();
    }
    open_ = false;
    queues_.reset();  // destroys whatever is still queued
  }

  std::shared_ptr<PortProbe> probe_;
  platform::Thread thread_;
  platform::Event wake_{platform::EventReset::kAuto};
  std::mutex feedLock_;
  std::deque<TestFrame> feed_;
  std::condition_variable processedChanged_;
  int processed_ = 0;
  std::atomic<bool> terminate_{false};
  std::atomic<bool> open_{false};
};

class TestPort2040 final : public TestPortCore<Hx2040Form> {
 public:
  using TestPortCore::TestPortCore;
  std::uint32_t OpenPort(platform::Event* receive, platform::Event* unsolicited,
                         platform::Event*) override {
    const std::uint32_t result = Open();
    if (result == 0) queues_->SetEvents(receive, unsolicited);
    return result;
  }
  std::unique_ptr<RecMessageBuf> GetUnsolMsg() override {
    Debug<Hx2040Form>::DebugLog(category::kPort, "TestNetworkInterface: GetUnsolMsg");
    return queues_ ? queues_->GetUnsolRecFrame() : nullptr;
  }
  bool HasUnsolMsg() override { return queues_ && queues_->HasUnsolicitedMessage(); }
  bool SendMsg(Message* message) override { return Send(kFrameCommand, message); }
  bool SendAckMsg(Message* message) override { return Send(kFrameUnsolicited, message); }
  int ResetPort() override { return 0; }
};

class TestPort110 final : public TestPortCore<Hx110Form> {
 public:
  using TestPortCore::TestPortCore;
  std::uint32_t OpenPort() override { return Open(); }
  bool SendMsg(platform::Event* receiveEvent, Message* message) override {
    if (queues_) queues_->SetReceiveEvent(receiveEvent);
    return Send(kFrameCommand, message);
  }
};

template <class Form>
using TestPort = std::conditional_t<std::is_same_v<Form, Hx2040Form>, TestPort2040, TestPort110>;

template <class Form>
class TestNetwork final : public Network<Form> {
 public:
  explicit TestNetwork(int ports) : ports_(ports) {}
  int Enumerate(int) override {
    this->names_.clear();
    for (int i = 0; i < ports_; ++i) this->names_.push_back("test" + std::to_string(i));
    return static_cast<int>(this->names_.size());
  }
  std::unique_ptr<PhysInterface<Form>> CreateInterface(unsigned index) override {
    if (!this->HasIndex(index)) return nullptr;
    return std::make_unique<TestPort<Form>>(this->names_[index], probe);
  }
  std::shared_ptr<PortProbe> probe = std::make_shared<PortProbe>();

 private:
  int ports_;
};

}  // namespace spectrometer::link::testing
