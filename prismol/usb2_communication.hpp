// The communication of type 2 over the newer electronics' library
// (libhx2040.so beside the bridge library).
#pragma once

#include <cstddef>
#include <string>

#include "prismol/usb_communication.hpp"

namespace prismol {

// The file the bridge loads for type 2.
inline constexpr const char* kUsb2LibraryFile = "hx2040.dll";

class Usb2Communication : public UsbCommunication {
 public:
  // Binds the library beside the bridge library.
  Usb2Communication();
  // Binds the library at `libraryPath` (a missing file: unusable).
  explicit Usb2Communication(const std::string& libraryPath);
  ~Usb2Communication() override;

  // The handle whose configuration is cached (-1 after init).
  std::int32_t ConfigHandle() const noexcept { return configHandle_; }

 protected:
  int LibraryInit(short port) override;
  int LibraryDone() override;
  int LibraryRegister(platform::WindowId window) override;
  int LibraryDeactivate(std::int32_t handle) override;
  int ProbeDigitalInput(std::int32_t handle) override;
  int ReadList(std::vector<ListedDevice>& devices) override;
  void AfterLibraryInit() override { configHandle_ = kNoHandle; }

 private:
  template <class F>
  F Bound(std::size_t index) const noexcept {
    return reinterpret_cast<F>(Entry(index));
  }
  std::int32_t configHandle_ = kNoHandle;
};

}  // namespace prismol
