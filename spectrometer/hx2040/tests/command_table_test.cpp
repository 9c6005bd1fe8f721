// The engine's table of response time-outs and expected counts.
#include <gtest/gtest.h>

#include "platform/sync.hpp"
#include "platform/timing.hpp"
#include "spectrometer/hx2040/engine/command_table.hpp"
#include "spectrometer/hx2040/engine/protocol.hpp"

namespace spectrometer::hx2040 {
namespace {

// Stands for a wait with no time limit; rows and the override test compare CommandWaitMs against
// it for the commands that must never time out.
constexpr std::uint32_t kNone = platform::kInfinite;

class CommandTable : public ::testing::Test {
 protected:
  // Runs after every test, even one stopped by a failed ASSERT, so the timing overrides a test
  // sets are handed back before the next test reads command waits.
  void TearDown() override { platform::SetTimingOverrides(""); }
};

TEST_F(CommandTable, WaitsAndExpectedCountsAsDocumented) {
  // One table entry per command code, checked against the lookup, the wait and the expected
  // response byte count.
  struct Row {
    std::uint8_t code;
    // Milliseconds before the response times out, or kNone where the command waits without limit.
    std::uint32_t wait;
    std::uint32_t expected;  // for scan pixels 100 and capacity 500 where they matter
  };
  const Row rows[] = {
      {0x01, 12000, 63486}, {0x02, 10000, 1},   {0x03, 12000, 2046}, {0x04, 12000, 2},
      {0x05, 2000, 2},      {0x06, 2000, 2},    {0x07, 12000, 206},  {0x09, kNone, 2},
      {0x0A, 1000, 3},      {0x0B, 1000, 2},    {0x0C, 1000, 4},     {0x0D, 1000, 2},
      {0x0F, 1000, 2},      {0x10, 1000, 2},    {0x11, 2000, 2},     {0x12, 1000, 3},
      {0x13, 500, 87},      {0x14, 12000, 502}, {0x15, 3000, 6},     {0x16, 3000, 16},
      {0x17, 3000, 16},     {0x18, 3000, 2},    {0x19, 1000, 2},     {0x1A, 1000, 2},
      {0x1C, 1000, 2},      {0x1D, 3000, 16},   {0x1E, 3000, 16},    {0x1F, kNone, 2},
      {0x20, 3000, 2},
  };
  for (const Row& row : rows) {
    // The unary plus promotes the uint8_t to int, so the trace prints the code as a number rather
    // than as a character.
    SCOPED_TRACE(+row.code);
    const CommandEntry* entry = FindCommand(row.code);
    // ASSERT rather than EXPECT because the next lines dereference the entry; a missing code ends
    // the loop there.
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(CommandWaitMs(row.code), row.wait);
    EXPECT_EQ(ExpectedBytes(*entry, 100, 500), row.expected);
  }
  // The acknowledgement has an entry but no wait: CommandWaitMs returns an empty optional for it,
  // unlike the kNone commands.
  ASSERT_NE(FindCommand(REC_ACK), nullptr);
  EXPECT_FALSE(CommandWaitMs(REC_ACK).has_value());
  // Codes left out of the table, inside and outside the command range, are not found.
  EXPECT_EQ(FindCommand(0x08), nullptr);
  EXPECT_EQ(FindCommand(0x1B), nullptr);
  EXPECT_EQ(FindCommand(0x81), nullptr);
  EXPECT_EQ(FindCommand(REC_GET_IDENT)->name, "REC_GET_IDENT");
}

TEST_F(CommandTable, TimeOutsComeFromTheTimingTableButNoneStaysWithoutLimit) {
  // Worked example: the scale 0.01 turns the 12000 ms of REC_GET_DEVICE_CONFIG into 120, while the
  // named entry for REC_GET_IDENT gives 7 as written, not scaled.
  ASSERT_TRUE(platform::SetTimingOverrides("scale=0.01;hx2040.REC_GET_IDENT=7"));
  EXPECT_EQ(CommandWaitMs(REC_GET_IDENT), 7u);
  EXPECT_EQ(CommandWaitMs(REC_GET_DEVICE_CONFIG), 120u);
  // Commands without a limit keep it under any scale instead of getting a finite wait.
  EXPECT_EQ(CommandWaitMs(REC_SAVE_SPECTRA_SD), kNone);
  EXPECT_EQ(CommandWaitMs(REC_DELETE_DIR), kNone);
}

}  // namespace
}  // namespace spectrometer::hx2040
