#include "firmware/file_crc.hpp"
#include "firmware/release_values.hpp"
#include "support/machine_test.hpp"

namespace norvalib::test {
namespace {

using Checksums = MachineTest;

TEST_F(Checksums, KeepTheOdditiesThatStoredValuesRelyOn) {
  const std::pair<std::string, std::uint32_t> kFiles[] = {
      {"", 0xFFFFFFFF},           {"abc", 0xCADBBE3D},      {"abc\xFFxyz", 0xCADBBE3D},
      {"abc\x1Axyz", 0xCADBBE3D}, {"\n", ~0x32D70693u},     {"\r\n", ~0x32D70693u},
      {"\r", ~0xACB39330u},       {"\r\r\n", ~0x14A285ACu}, {{'\0'}, ~0xD202EF8Du}};
  for (const auto& [bytes, checksum] : kFiles) {
    PutFile("file", bytes);
    EXPECT_EQ(FileCrc32("file"), checksum) << ::testing::PrintToString(bytes);
  }
  EXPECT_EQ(FileCrc32("missing"), std::nullopt);
}

TEST_F(Checksums, AndKeyConstantsComeFromTheRegistry) {
  const std::string file = "Driver\\Firmware\\A.S19";
  EXPECT_EQ(CheckFirmwareFile(InstallFolder(), file), ErrFileOpen);
  PutFile(file, "abc");
  EXPECT_EQ(ExpectedFirmwareChecksum(file), 0u);
  EXPECT_EQ(CheckFirmwareFile(InstallFolder(), file), ErrFirmwareUnsupported);
  RegKey::Create(AppendVersionKey(kProductKey) + "\\FirmwareChecksums").SetDword(file, 0xCADBBE3D);
  EXPECT_EQ(CheckFirmwareFile(InstallFolder(), file), CanOk);

  SetSetting("TervalonKeyMix", 0x11111111);
  SetSetting("TervalonKeyRotation", 5);
  SetSetting("WlanKeyMix", 0x22222222);
  SetSetting("WlanKeyRotation", 39);
  EXPECT_THAT(TervalonLoaderScheme(), ::testing::FieldsAre(0x11111111, 5));
  EXPECT_THAT(WlanSecurityScheme(), ::testing::FieldsAre(0x22222222, 7));
}

}  // namespace
}  // namespace norvalib::test
