// hx2040-sim: serves one simulated HX2040 on a new pseudo-terminal until
// SIGTERM or SIGINT.  Prints the pty's path on the first line of stdout.
//
//   hx2040-sim [--serial S] [--sensor-type N] [--pixels N]
#include <signal.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "simulators/hx2040/hx2040_model.hpp"

namespace {

constexpr int kUsageError = 2;
constexpr int kStartError = 1;

bool ParseNumber(std::string_view text, unsigned long max, unsigned long& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value <= max;
}

int Usage() {
  std::fprintf(stderr, "usage: hx2040-sim [--serial S] [--sensor-type N] [--pixels N]\n");
  return kUsageError;
}

}  // namespace

int main(int argc, char** argv) {
  simulators::hx2040::DeviceDescription description;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string_view value = argv[++i];
    unsigned long number = 0;
    if (option == "--serial") {
      description.serial = std::string(value);
    } else if (option == "--sensor-type" && ParseNumber(value, 0xFF, number)) {
      description.sensorType = static_cast<std::uint8_t>(number);
    } else if (option == "--pixels" && ParseNumber(value, 0xFFFF, number)) {
      description.nrPixels = static_cast<std::uint16_t>(number);
      description.light.continuumCentre = number / 2.0;
    } else {
      return Usage();
    }
  }

  // The signals are taken by sigwait below, not by a handler.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  simulators::hx2040::Hx2040Model model(description);
  const std::string path = model.ServePty();
  if (path.empty()) {
    std::fprintf(stderr, "hx2040-sim: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
    return kStartError;
  }
  std::printf("%s\n", path.c_str());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
