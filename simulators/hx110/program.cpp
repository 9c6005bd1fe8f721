// hx110-sim: serves one HX110 device model on a pty until SIGTERM or SIGINT.
//
//   hx110-sim [--channels N] [--serial TEXT] [--older-firmware]
//
// Prints the pty's slave path on the first line of standard output.
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "simulators/hx110/hx110_model.hpp"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: hx110-sim [--channels 1-8] [--serial TEXT] [--older-firmware]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned channels = 1;
  simulators::hx110::ModelOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--older-firmware") {
      options.olderFirmware = true;
    } else if (arg == "--channels" && i + 1 < argc) {
      const char* text = argv[++i];
      const auto [end, ec] = std::from_chars(text, text + std::strlen(text), channels);
      if (ec != std::errc() || *end != '\0' || channels < 1 ||
          channels > simulators::hx110::kMaxChannels)
        return Usage();
    } else if (arg == "--serial" && i + 1 < argc) {
      options.description.serial = argv[++i];
    } else {
      return Usage();
    }
  }
  const std::string serial = options.description.serial;
  options.description = simulators::hx110::DefaultDescription(static_cast<std::uint8_t>(channels));
  options.description.serial = serial;

  // The signals are taken by sigwait, on this thread only.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  simulators::hx110::Hx110Model model(std::move(options));
  const std::string path = model.ServePty();
  if (path.empty()) {
    std::fprintf(stderr, "hx110-sim: no pty\n");
    return 1;
  }
  std::printf("%s\n", path.c_str());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
