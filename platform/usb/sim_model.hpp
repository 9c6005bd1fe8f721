// The C++ face of a device model: its descriptors, its answers as virtual
// handlers, and the place it is plugged into.  A model is plugged into the
// simulated bus (platform/usb/sim_bus.h) or attached to another harness that
// emulates the device (a ModelPort of its own, e.g. the usbfs emulation of
// the tests); either way its handlers answer the host's requests and it
// pushes IN data, stalls and held transfers through the same calls.
//
// Header only: models link nothing but the platform's shared library.  A
// derived model unplugs in its own destructor, before its members go.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "platform/usb/sim_bus.h"

namespace platform::usb {

// Where a model's device is: takes its IN data and its other requests.
class ModelPort {
 public:
  virtual ~ModelPort() = default;
  virtual std::uint32_t QueueIn(std::uint8_t endpoint, const std::uint8_t* data,
                                std::size_t length) = 0;
  virtual std::uint32_t QueuePacket(std::uint8_t endpoint, const std::uint8_t* data,
                                    std::size_t length) = 0;
  virtual std::uint32_t Stall(std::uint8_t endpoint, bool stalled) = 0;
  virtual std::uint32_t CompletePending(std::uint8_t endpoint, std::uint32_t status,
                                        std::size_t count) = 0;
  virtual std::size_t Pending(std::uint8_t endpoint) = 0;
  // Takes the device away; the model is detached afterwards.
  virtual void Unplug() = 0;
};

class SimModel {
 public:
  static constexpr std::uint32_t kNotPlugged = 1167;  // the device is not connected
  static constexpr std::uint32_t kStall = 31;         // a refused request

  SimModel(std::vector<std::uint8_t> deviceDescriptor, std::vector<std::uint8_t> configDescriptor)
      : device_(std::move(deviceDescriptor)), config_(std::move(configDescriptor)) {}
  virtual ~SimModel() = default;
  SimModel(const SimModel&) = delete;
  SimModel& operator=(const SimModel&) = delete;

  const std::vector<std::uint8_t>& DeviceDescriptor() const { return device_; }
  const std::vector<std::uint8_t>& ConfigDescriptor() const { return config_; }

  // The model as the bus's C interface describes it (callbacks on this object).
  platform_usb_sim_model Describe() {
    platform_usb_sim_model model{};
    model.context = this;
    model.device_descriptor = device_.data();
    model.config_descriptor = config_.data();
    model.config_length = config_.size();
    model.set_configuration = [](void* c, int value) { return Self(c).OnConfiguration(value); };
    model.claim = [](void* c, uint8_t number) { return Self(c).OnClaim(number); };
    model.set_alt_setting = [](void* c, uint8_t number, uint8_t alternate) {
      return Self(c).OnAltSetting(number, alternate);
    };
    model.reset = [](void* c) { return Self(c).OnReset(); };
    model.control = [](void* c, const platform_usb_sim_setup* setup, uint8_t* data, size_t* count) {
      return Self(c).OnControl(*setup, data, *count);
    };
    model.out = [](void* c, uint8_t endpoint, const uint8_t* data, size_t length) {
      return Self(c).OnOut(endpoint, data, length);
    };
    model.unplugged = [](void* c) { Self(c).Unplugged(); };
    return model;
  }

  // Plugs into the simulated bus at `bus`, port chain `ports`; false when
  // the place is taken (or the model is plugged elsewhere already).
  bool Plug(std::uint8_t bus, std::span<const std::uint8_t> ports) {
    if (port_.load()) return false;
    const platform_usb_sim_model model = Describe();
    const std::uint64_t id = platform_usb_sim_plug(&model, bus, ports.data(), ports.size());
    if (id == 0) return false;
    busPort_.id.store(id);
    port_.store(&busPort_);
    return true;
  }

  // Attaches the model to another harness (which calls Detach when the
  // device goes there).
  void Attach(ModelPort& port) { port_.store(&port); }
  void Detach() { port_.store(nullptr); }

  void Unplug() {
    if (ModelPort* port = port_.exchange(nullptr)) port->Unplug();
  }
  bool Plugged() const { return port_.load() != nullptr; }
  // The id on the simulated bus (0 when not plugged there).
  std::uint64_t Id() const { return busPort_.id.load(); }

  std::uint32_t QueueIn(std::uint8_t endpoint, std::span<const std::uint8_t> data) {
    ModelPort* port = port_.load();
    return port ? port->QueueIn(endpoint, data.data(), data.size()) : kNotPlugged;
  }
  std::uint32_t QueuePacket(std::uint8_t endpoint, std::span<const std::uint8_t> data) {
    ModelPort* port = port_.load();
    return port ? port->QueuePacket(endpoint, data.data(), data.size()) : kNotPlugged;
  }
  std::uint32_t StallEndpoint(std::uint8_t endpoint, bool stalled) {
    ModelPort* port = port_.load();
    return port ? port->Stall(endpoint, stalled) : kNotPlugged;
  }
  std::uint32_t CompletePending(std::uint8_t endpoint, std::uint32_t status,
                                std::size_t count = 0) {
    ModelPort* port = port_.load();
    return port ? port->CompletePending(endpoint, status, count) : kNotPlugged;
  }
  std::size_t PendingOn(std::uint8_t endpoint) {
    ModelPort* port = port_.load();
    return port ? port->Pending(endpoint) : 0;
  }

 protected:
  // The answers; the defaults accept, a control request is refused with a stall.
  virtual std::uint32_t OnConfiguration(int) { return 0; }
  virtual std::uint32_t OnClaim(std::uint8_t) { return 0; }
  virtual std::uint32_t OnAltSetting(std::uint8_t, std::uint8_t) { return 0; }
  virtual std::uint32_t OnReset() { return 0; }
  virtual std::uint32_t OnControl(const platform_usb_sim_setup&, std::uint8_t*, std::size_t&) {
    return kStall;
  }
  virtual std::uint32_t OnOut(std::uint8_t, const std::uint8_t*, std::size_t) { return 0; }
  virtual void OnUnplugged() {}

 private:
  struct BusPort final : ModelPort {
    std::atomic<std::uint64_t> id{0};
    std::uint32_t QueueIn(std::uint8_t endpoint, const std::uint8_t* data,
                          std::size_t length) override {
      return platform_usb_sim_queue_in(id.load(), endpoint, data, length);
    }
    std::uint32_t QueuePacket(std::uint8_t endpoint, const std::uint8_t* data,
                              std::size_t length) override {
      return platform_usb_sim_queue_packet(id.load(), endpoint, data, length);
    }
    std::uint32_t Stall(std::uint8_t endpoint, bool stalled) override {
      return platform_usb_sim_stall(id.load(), endpoint, stalled ? 1 : 0);
    }
    std::uint32_t CompletePending(std::uint8_t endpoint, std::uint32_t status,
                                  std::size_t count) override {
      return platform_usb_sim_complete_pending(id.load(), endpoint, status, count);
    }
    std::size_t Pending(std::uint8_t endpoint) override {
      return platform_usb_sim_pending(id.load(), endpoint);
    }
    void Unplug() override {
      if (const std::uint64_t device = id.exchange(0)) platform_usb_sim_unplug(device);
    }
  };

  static SimModel& Self(void* context) { return *static_cast<SimModel*>(context); }

  // The bus took the device away (also when the model unplugged it).
  void Unplugged() {
    busPort_.id.store(0);
    ModelPort* expected = &busPort_;
    port_.compare_exchange_strong(expected, nullptr);
    OnUnplugged();
  }

  std::vector<std::uint8_t> device_;
  std::vector<std::uint8_t> config_;
  BusPort busPort_;
  std::atomic<ModelPort*> port_{nullptr};
};

}  // namespace platform::usb
