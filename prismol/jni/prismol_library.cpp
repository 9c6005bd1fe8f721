// The bridge library's load-time objects, in this order: the loggers (built
// on first use), the shared list mapped when the library is loaded, the two
// communication objects binding their interface libraries, the host's
// callbacks, the measurement operations and the lifecycle of the
// instances.  At unload only logging is shut down: the communications'
// window threads may still run in a process that ends without nExit, so
// nothing they use is torn down (the objects live as long as the process).
#include <memory>
#include <string>

#include "platform/module.hpp"
#include "prismol/devices/usb1_communication.hpp"
#include "prismol/devices/usb2_communication.hpp"
#include "prismol/jni/bridge.hpp"
#include "prismol/jni/entry_frame.hpp"
#include "prismol/jni/java_callbacks.hpp"
#include "prismol/lifecycle.hpp"
#include "prismol/list/spectrometer.hpp"
#include "prismol/list/spectrometer_list.hpp"
#include "prismol/log/console.hpp"
#include "prismol/log/log_text.hpp"
#include "prismol/log/private_logger.hpp"
#include "prismol/log/process_logger.hpp"
#include "prismol/measure/measurement.hpp"

namespace prismol {
namespace {

// The folder of this library: the calibration library lies beside it.
std::string LibraryDirectory() {
  const std::string path =
      platform::ModulePath(platform::ModuleOf(reinterpret_cast<const void*>(&LibraryDirectory)));
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

BridgeObjects bridge;

class Initializer {
 public:
  Initializer() {
    // Logging ends when the process does (see SetExitAction).
    ProcessLogger::Instance().SetExitAction([] {
      PRISMOL_LOG(JniCallsLog(), LogLevel::kTrace, "Log4c vor shutdown");
      ProcessLogger::Instance().Shutdown();
    });
    std::string suffix;
    if (!ObjectSuffixFromEnvironment(suffix)) {
      ConsoleLine(std::string("SharedMemory konnte nicht angelegt werden: ") +
                  kObjectSuffixVariable);
      return;
    }
    // Never deleted (see above).
    auto* usb1 = new Usb1Communication();
    auto* usb2 = new Usb2Communication();
    auto* list = new SpectrometerList(suffix, CommunicationTable(usb1, usb2));
    if (!list->Ok()) return;
    auto* callbacks = new JniCallbacks();
    list->SetCallbacks(callbacks);
    for (UsbCommunication* communication :
         {static_cast<UsbCommunication*>(usb1), static_cast<UsbCommunication*>(usb2)}) {
      CommunicationHost host;
      host.list = list;
      host.callbacks = callbacks;
      // The callbacks follow the package whose nInit started or re-started
      // the communication.
      host.startCallbacks = [callbacks](JNIEnv_* env) {
        return callbacks->InitUSBCommunication(env, PackagePath());
      };
      host.endCallbacks = [callbacks](JNIEnv_*) { callbacks->Exit(); };
      host.measurementReady = [list](int slot, std::int32_t code) {
        list->Record(slot).NewData(code);
      };
      communication->SetHost(std::move(host));
    }
    list->SetMeasurementOperations(new MeasurementRoad(*list));
    bridge.list = list;
    bridge.lifecycle = new Lifecycle(*list, *callbacks, LibraryDirectory());
  }
};

const Initializer initializer;

}  // namespace

BridgeObjects& Bridge() noexcept { return bridge; }

}  // namespace prismol
