// The wavelength table, and what applying a device configuration makes.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "spectrometer/hx2040/engine/engine_results.hpp"
#include "spectrometer/hx2040/measure/measurement_buffer.hpp"
#include "spectrometer/hx2040/measure/wavelengths.hpp"

namespace spectrometer::hx2040 {
namespace {

// Sets Length to kDeviceConfigSize, sensor type 3 and the pixel count, and fills the leading
// wavelength coefficients in order of rising power of the pixel index.
std::unique_ptr<DeviceConfig> ConfigWith(std::uint16_t pixels,
                                         const std::vector<float>& coefficients) {
  auto config = std::make_unique<DeviceConfig>();
  config->Length = kDeviceConfigSize;
  config->SensorType = 3;
  config->NrPixels = pixels;
  for (std::size_t i = 0; i < coefficients.size(); ++i)
    config->WavelengthCoefficients[i] = coefficients[i];
  return config;
}

TEST(Wavelengths, LinearCoefficients) {
  const auto config = ConfigWith(2048, {200.0f, 0.5f});
  std::vector<double> table;
  ASSERT_EQ(MakeWavelengthTable(*config, table), 0);
  ASSERT_EQ(table.size(), 2048u);
  // Coefficient i multiplies the pixel index to the power i, so pixel 10 gives 200 + 0.5 × 10 =
  // 205.
  EXPECT_EQ(table[0], 200.0);
  EXPECT_EQ(table[10], 205.0);
  std::vector<double> out(2048, -1.0);
  // GetLambda copies the whole table into the caller's array.
  EXPECT_EQ(GetLambda(table, out.data()), 0);
  EXPECT_EQ(out, table);
}

// Large terms that cancel: a double evaluation is off by up to ~100 units
// in the last place here; the table must be within one of the polynomial
// evaluated (in Horner's form) in long double.
TEST(Wavelengths, DegreeFourInExtendedPrecision) {
  const std::vector<float> c = {5000.0f, 17.3f, -0.0123f, 4.1e-6f, -5.3e-10f};
  const auto config = ConfigWith(4096, c);
  std::vector<double> table;
  ASSERT_EQ(MakeWavelengthTable(*config, table), 0);
  ASSERT_EQ(table.size(), 4096u);
  for (std::size_t i = 0; i < table.size(); ++i) {
    const long double x = static_cast<long double>(i);
    const long double horner =
        (((static_cast<long double>(c[4]) * x + c[3]) * x + c[2]) * x + c[1]) * x + c[0];
    const double expected = static_cast<double>(horner);
    // This is one unit in the last place at the expected value's magnitude, taken upward; the
    // table must agree with the long double result within it.
    const double ulp = std::nextafter(std::fabs(expected), INFINITY) - std::fabs(expected);
    ASSERT_LE(std::fabs(table[i] - expected), ulp) << "pixel " << i;
  }
}

TEST(Wavelengths, NoTable) {
  const std::vector<double> none;
  double out = -1.0;
  // With no table GetLambda refuses before writing, so out keeps -1; a null destination is refused
  // even when a table exists.
  EXPECT_EQ(GetLambda(none, &out), kResultWrongState);
  EXPECT_EQ(out, -1.0);
  const std::vector<double> one = {1.0};
  EXPECT_EQ(GetLambda(one, nullptr), kResultInvalidArgument);
}

TEST(DeviceConfigBuild, TableAndDefaultBuffer) {
  struct Row {
    const char* name;
    std::uint16_t nrPixels, start, stop;
    std::uint32_t averages;
    int result;
    std::size_t tableSize;
    bool buffer;
  };
  // The standalone range must lie inside the sensor: stop 2048 on 2048 pixels (last index 2047),
  // or a reversed range, still yields a table but no buffer; more than 4096 pixels yields neither,
  // and the table is left empty.
  const Row rows[] = {
      {"4096 pixels, whole range", 4096, 0, 4095, 1, 0, 4096, true},
      {"32-bit sums", 2048, 100, 199, 10, 0, 2048, true},
      {"range beyond the sensor: table, no buffer", 2048, 0, 2048, 1, 0, 2048, false},
      {"range reversed: table, no buffer", 2048, 10, 9, 1, 0, 2048, false},
      {"more than 4096 pixels", 4097, 0, 100, 1, kResultUnusableConfig, 0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto config = ConfigWith(r.nrPixels, {200.0f, 0.5f});
    config->StandaloneMeasConfig.StartPixel = r.start;
    config->StandaloneMeasConfig.StopPixel = r.stop;
    config->StandaloneMeasConfig.NrAverages = r.averages;
    config->StandaloneMeasConfig.IntegrationTime = 7.5f;
    config->DefectivePixels[0] = 17;
    config->DefectivePixels[1] = 0xFFFF;
    MeasConfig current{};
    // A stale two-entry table and a buffer made for an old set-up holding ready data show that
    // each build replaces or empties both and clears the ready flag, whatever its result.
    std::vector<double> table = {1.0, 2.0};
    MeasurementBuffer buffer;
    ScanSetup old;
    old.config.StopPixel = 9;
    old.sensorType = 3;
    old.nrPixels = 2048;
    ASSERT_EQ(buffer.Create(old), 0);
    buffer.SetDataReady(true);

    EXPECT_EQ(BuildForDeviceConfig(*config, current, table, buffer), r.result);
    EXPECT_EQ(table.size(), r.tableSize);
    EXPECT_FALSE(buffer.DataReady());
    // The buffer keeps the set-up its scans are processed with.
    const std::optional<ScanSetup> setup = buffer.Setup();
    EXPECT_EQ(setup.has_value(), r.buffer);
    if (setup) {
      EXPECT_EQ(static_cast<std::uint32_t>(setup->config.StopPixel), r.stop);
      EXPECT_EQ(static_cast<std::uint32_t>(setup->config.NrAverages), r.averages);
      EXPECT_EQ(setup->sensorType, 3);
      EXPECT_EQ(setup->nrPixels, r.nrPixels);
      EXPECT_EQ(setup->defectivePixels[0], 17);
      EXPECT_EQ(setup->defectivePixels[1], 0xFFFF);
    }
    const auto access = buffer.Lock();
    EXPECT_EQ(static_cast<bool>(access), r.buffer);
    // Even when the range gives no buffer, a successful build copies the standalone integration
    // time and range into the current configuration.
    if (r.result == 0) {
      EXPECT_EQ(current.IntegrationTime, 7.5f);
      EXPECT_EQ(current.StopPixel, r.stop);
    }
    if (access) {
      EXPECT_EQ(access->Range(), r.stop - r.start + 1);
      // Total is the range plus the 18 extra pixels that sensor type 3 adds, as ScanPixels counts
      // them; more than one average selects 32-bit sums.
      EXPECT_EQ(access->Total(), r.stop - r.start + 1 + 18);
      EXPECT_EQ(access->Width(), r.averages > 1 ? SampleWidth::k32Bit : SampleWidth::k16Bit);
    }
  }
}

}  // namespace
}  // namespace spectrometer::hx2040
