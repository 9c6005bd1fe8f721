// The bridge library's load-time objects: the loggers (built on first use),
// the shared list mapped when the library is loaded, and the shutdown of
// logging when it is unloaded.  The communication objects and the native
// methods join them as they are built.
#include <memory>
#include <string>

#include "prismol/console.hpp"
#include "prismol/log_text.hpp"
#include "prismol/private_logger.hpp"
#include "prismol/process_logger.hpp"
#include "prismol/spectrometer_list.hpp"

namespace prismol {
namespace {

class Initializer {
 public:
  Initializer() {
    ProcessLogger::Instance();  // outlives this object
    std::string suffix;
    if (!ObjectSuffixFromEnvironment(suffix)) {
      ConsoleLine(std::string("SharedMemory konnte nicht angelegt werden: ") + kObjectSuffixVariable);
      return;
    }
    list_ = std::make_unique<SpectrometerList>(suffix, CommunicationTable(nullptr, nullptr));
  }
  ~Initializer() {
    PRISMOL_LOG(JniCallsLog(), LogLevel::kTrace, "Log4c vor shutdown");
    ProcessLogger::Instance().Shutdown();
    list_.reset();
  }

 private:
  std::unique_ptr<SpectrometerList> list_;
};

const Initializer initializer;

}  // namespace
}  // namespace prismol
