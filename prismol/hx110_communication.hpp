// The communication of type 1 over the older electronics' library
// (libhx110.so beside the bridge library).
#pragma once

#include <string>

#include "prismol/usb_communication.hpp"

namespace prismol {

// Name of the library file for the type 1 communication.
inline constexpr const char* kUsb1LibraryFile = "hx110.dll";

// Implements the UsbCommunication library hooks (init, done, register, deactivate, digital-input
// probe, device list) for the type 1 communication.
class Usb1Communication : public UsbCommunication {
 public:
  Usb1Communication();
  explicit Usb1Communication(const std::string& libraryPath);
  ~Usb1Communication() override;

 protected:
  int LibraryInit(short port) override;
  int LibraryDone() override;
  int LibraryRegister(platform::WindowId window) override;
  int LibraryDeactivate(std::int32_t handle) override;
  int ProbeDigitalInput(std::int32_t handle) override;
  int ReadList(std::vector<ListedDevice>& devices) override;

 private:
  // Casts the address that Entry(index) gives to the function-pointer type F. F has to match that
  // entry's real signature.
  template <class F>
  F Bound(std::size_t index) const noexcept {
    return reinterpret_cast<F>(Entry(index));
  }
};

}  // namespace prismol
