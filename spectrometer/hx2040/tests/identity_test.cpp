// The identification reply and the version text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "spectrometer/hx2040/engine/identity.hpp"

namespace spectrometer::hx2040 {
namespace {

TEST(VersionText, GroupsOfThreeDigitsMostSignificantByteFirst) {
  struct Row {
    std::uint32_t word;
    const char* text;
  };
  const Row rows[] = {{0x00130000u, "000.019.000.000"},
                      {0x01020304u, "001.002.003.004"},
                      {0xFFFFFFFFu, "255.255.255.255"},
                      {0u, "000.000.000.000"}};
  for (const Row& row : rows) {
    const VersionString v = FormatVersion(row.word);
    // The fifteen characters fill Text up to index 14, and index 15 must hold the terminator.
    EXPECT_EQ(std::string(v.Text, 15), row.text);
    EXPECT_EQ(v.Text[15], '\0');
  }
}

TEST(Identification, WordsRevisionSerialAndNameLandWhereTheLibraryKeepsThem) {
  IdentificationReply reply{};
  // The twelve bytes are the reply's first three words, read most significant byte first: {0, 19,
  // 0, 0} gives 0x00130000, and the third word's top byte 0x02 becomes the hardware revision.
  const std::uint8_t words[12] = {0, 19, 0, 0, 0x01, 0x02, 0x03, 0x04, 0x02, 0xAA, 0xBB, 0xCC};
  std::memcpy(&reply, words, sizeof words);
  std::memcpy(reply.SerialNumber, "123456789", 9);
  std::memset(reply.FriendlyName, 'N', sizeof reply.FriendlyName);

  const Identification id = ReadIdentification(reply);
  EXPECT_EQ(id.firmwareWord, 0x00130000u);
  EXPECT_EQ(id.fpgaWord, 0x01020304u);
  EXPECT_EQ(id.thirdWord, 0x02AABBCCu);
  EXPECT_EQ(id.hardwareRevision, 2);
  EXPECT_LT(id.hardwareRevision, kHighResAdcRevision);

  SecureArea secure{};
  // The 0x5A fill shows which bytes ApplyIdentification writes: the nine serial characters go to
  // offsets 4 to 12, while bytes 3 and 13 keep 0x5A.
  std::memset(secure.Bytes, 0x5A, sizeof secure.Bytes);
  auto config = std::make_unique<DeviceConfig>();
  std::memset(config.get(), 0, sizeof *config);
  ApplyIdentification(id, secure, *config);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(secure.Bytes + 4), 9), "123456789");
  EXPECT_EQ(secure.Bytes[3], 0x5A);
  EXPECT_EQ(secure.Bytes[13], 0x5A);
  EXPECT_EQ(std::string(config->FriendlyName, 64), std::string(64, 'N'));
  EXPECT_EQ(config->SensorType, 0);
}

}  // namespace
}  // namespace spectrometer::hx2040
