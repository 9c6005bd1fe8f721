// The demonstration of the system's main roads: it loads every library of
// the system that the build tree holds and prints its version; with the
// evaluation engine in the build it also evaluates and smooths a small
// synthetic curve.
#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <string>

#include "platform/module.hpp"

#ifdef SYSTEM_DEMO_OSTRILO
#include <cmath>
#include <vector>

#include "ostrilo/interface/ostrilo.hpp"

namespace {

void PrintMessages(MessageText* messages, int count) {
  for (int i = 0; i < count; ++i)
    std::printf("    message (type %d): %ls\n", messages[i].type,
                messages[i].text != nullptr ? messages[i].text : L"");
}

// One evaluation and one smoothing of a small synthetic curve: a peak on a
// sloping base, 101 points from -0.8 V to -0.3 V.
void DemonstrateOstrilo() {
  constexpr double kUStart = -0.8;
  constexpr double kUStep = 0.005;
  std::vector<double> y(101);
  for (int i = 0; i < 101; ++i) {
    double u = kUStart + kUStep * i;
    y[i] = 0.2 + 0.1 * u + std::exp(-std::pow((u + 0.55) / 0.03, 2));
  }
  wchar_t name[] = L"Pb";
  TSubstance lead = {};
  lead.name = name;
  lead.Umid = -0.55;
  lead.Tol = 0.05;
  // The peak's width limits (its base line's extent, in volts): without
  // them no width fits and the evaluation finds no peak.
  lead.WMin = 0.02;
  lead.WMax = 0.3;
  lead.baseLineType = 1;
  std::printf("Ostrilo DoEval, method 1, %d points, debug on:\n", static_cast<int>(y.size()));
  DoEvalResult* eval = DoEval(1, y.data(), 101, -0.8, -0.3, &lead, 1, nullptr, 0, 0, 0, 1);
  if (eval != nullptr) {
    std::printf("    %d results, %d smoothed values, %d debug lines, aborted %d\n",
                eval->GetResultsNumber(), eval->GetSmoothedDataNumber(), eval->GetDebugNumber(),
                eval->HasAborted());
    for (int i = 0; i < eval->GetResultsNumber(); ++i) {
      const TResult& peak = eval->GetResults()[i];
      // Positions count the curve's points from 1.
      std::printf("    peak %ls at point %.0f (%.3f V), height %.4f\n",
                  peak.substanceName != nullptr ? peak.substanceName : L"", peak.maxPeakX,
                  kUStart + kUStep * (peak.maxPeakX - 1), peak.peakHeight);
    }
    for (int i = 0; i < eval->GetDebugNumber() && i < 12; ++i)
      std::printf("    debug: %ls\n", eval->GetDebug()[i]);
    PrintMessages(eval->GetMessages(), eval->GetMessagesNumber());
    FreeDoEvalResult(&eval);
  }
  std::printf("Ostrilo DoEval, method 8:\n");
  eval = DoEval(8, y.data(), 101, -0.8, -0.3, nullptr, 0, nullptr, 0, 0, 0, 0);
  if (eval != nullptr) {
    PrintMessages(eval->GetMessages(), eval->GetMessagesNumber());
    FreeDoEvalResult(&eval);
  }
  std::printf("Ostrilo DoSmooth, step 0:\n");
  DoSmoothResult* smooth = DoSmooth(1, y.data(), 101, 0.0, nullptr, 0, 0, 0);
  if (smooth != nullptr) {
    PrintMessages(smooth->GetMessages(), smooth->GetMessagesNumber());
    FreeDoSmoothResult(&smooth);
  }
}

}  // namespace
#endif

int main(int argc, char** argv) {
  std::string libDir = argc > 1 ? argv[1] : ".";
  const char* libraries[] = {"OstriloBase", "Ostrilo", "OstriloBridge", "Nerrith",
                             "Tamsel",      "Curvix",  "calibrated",    "hx2040",
                             "hx110",       "Prismol", "Fennick",       "Oskelt"};
  std::printf("Libraries in %s:\n", libDir.c_str());
  for (const char* name : libraries) {
    std::string path = libDir + "/lib" + name + ".so";
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      std::printf("  %-14s not built yet\n", name);
      continue;
    }
    // The load address of the library is its module handle; the handle
    // gives the version note.
    link_map* map = nullptr;
    platform::ModuleHandle handle = nullptr;
    if (dlinfo(lib, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr)
      handle = reinterpret_cast<platform::ModuleHandle>(map->l_addr);
    auto version = platform::ReadModuleVersion(handle);
    if (version)
      std::printf("  %-14s %d.%d.%d.%d\n", name, version->parts[0], version->parts[1],
                  version->parts[2], version->parts[3]);
    else
      std::printf("  %-14s loaded, no version\n", name);
    dlclose(lib);
  }
#ifdef SYSTEM_DEMO_OSTRILO
  DemonstrateOstrilo();
#endif
  return 0;
}
