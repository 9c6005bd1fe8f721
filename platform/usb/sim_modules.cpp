// Device-model modules of the simulated bus: the shared objects named in
// SYSTEM_USB_SIM_MODULES, loaded once per process when the simulated backend
// is first used.
#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/notice.hpp"
#include "platform/usb/sim_bus_state.hpp"

namespace platform::usb::sim {

namespace {

constexpr char kModulesVariable[] = "SYSTEM_USB_SIM_MODULES";
constexpr char kEntryPoint[] = "platform_usb_sim_module_start";
constexpr char kNoticeSource[] = "platform_shared";
constexpr char kNoticeCaption[] = "USB simulator";
constexpr char kSeparator = ':';

using ModuleStart = int (*)();

void LoadModule(const std::string& path) {
  // The module stays loaded for the life of the process: its devices do.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* why = dlerror();
    Notice(kNoticeSource, kNoticeCaption, "cannot load " + path + ": " + (why ? why : "?"));
    return;
  }
  const auto start = reinterpret_cast<ModuleStart>(dlsym(module, kEntryPoint));
  if (!start) {
    Notice(kNoticeSource, kNoticeCaption, path + " has no " + kEntryPoint);
    return;
  }
  if (const int result = start(); result != 0) {
    Notice(kNoticeSource, kNoticeCaption, path + ": start failed with " + std::to_string(result));
  }
}

}  // namespace

void LoadModulesOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char* list = std::getenv(kModulesVariable);
    if (!list) return;
    std::string_view rest = list;
    while (!rest.empty()) {
      const std::size_t end = rest.find(kSeparator);
      const std::string_view path = rest.substr(0, end);
      if (!path.empty()) LoadModule(std::string(path));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  });
}

}  // namespace platform::usb::sim
