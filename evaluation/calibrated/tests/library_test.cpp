/*
 * Checks the built shared library from outside. First it checks that the header's limit and record
 * size, as a C compiler sees them, match C++. Then it loads libcalibrated.so from the directory
 * named in SYSTEM_LIB_DIR and looks up the four entry points by plain, unmangled name. Each
 * function is called once: three get a count one above MAX_CALIBPOINTS, which they must refuse
 * with -1, and the regression gets a line through two points.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdlib>
#include <string>

#include "evaluation/calibrated/calibrated.h"

extern "C" int calibrated_c_max_calibpoints(void);
extern "C" std::size_t calibrated_c_peak_size(void);

namespace {

// The header compiled as C gives the same limit and record size as in C++.
TEST(Library, HeaderIsUsableFromC) {
  EXPECT_EQ(calibrated_c_max_calibpoints(), MAX_CALIBPOINTS);
  EXPECT_EQ(calibrated_c_peak_size(), sizeof(CalibPeak));
}

TEST(Library, ExportsTheFourFunctionsByPlainName) {
  const char* dir = std::getenv("SYSTEM_LIB_DIR");
  ASSERT_NE(dir, nullptr);
  // RTLD_NOW resolves every symbol at load time, so an unresolved reference fails this assertion
  // with dlerror's text rather than at a later call.
  void* lib = dlopen((std::string(dir) + "/libcalibrated.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();

  // Casting to the header functions' own pointer types makes the calls below checked against the
  // declared signatures.
  auto find = reinterpret_cast<decltype(&findpeaks)>(dlsym(lib, "findpeaks"));
  auto spline = reinterpret_cast<decltype(&splinepeaks)>(dlsym(lib, "splinepeaks"));
  auto assign = reinterpret_cast<decltype(&findwavelengths)>(dlsym(lib, "findwavelengths"));
  auto regress =
      reinterpret_cast<decltype(&calculateregression)>(dlsym(lib, "calculateregression"));
  ASSERT_NE(find, nullptr);
  ASSERT_NE(spline, nullptr);
  ASSERT_NE(assign, nullptr);
  ASSERT_NE(regress, nullptr);
  // The internals stay hidden.
  EXPECT_EQ(dlsym(lib, "_ZN10calibrated9FindPeaksEPKfiiiP9CalibPeakRKNS_15PeakSearchRulesE"),
            nullptr);

  std::array<CalibPeak, MAX_CALIBPOINTS + 1> peaks{};
  EXPECT_EQ(find(MAX_CALIBPOINTS + 1, 0, nullptr, peaks.data()), -1);
  EXPECT_EQ(spline(MAX_CALIBPOINTS + 1, nullptr, peaks.data()), -1);
  EXPECT_EQ(assign(MAX_CALIBPOINTS + 1, peaks.data(), nullptr, nullptr, 0.0f, 0), -1);
  // The points (0, 1) and (1, 3) lie on y = 1 + 2x with two terms, so the slope in solution[1]
  // must be 2.
  double x[2] = {0, 1}, y[2] = {1, 3}, solution[10], fit[2], residuals[2], sd, squares;
  // Starting error at 0xFF shows that the call wrote it.
  uint8_t error = 0xFF;
  EXPECT_EQ(regress(2, 2, x, y, solution, fit, residuals, &sd, &squares, &error), 0);
  EXPECT_EQ(error, 0);
  EXPECT_NEAR(solution[1], 2.0, 1e-12);
  dlclose(lib);
}

}  // namespace
