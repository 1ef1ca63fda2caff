#include "platform/module.hpp"
#include "platform/process.hpp"
#include "support/machine_test.hpp"
#include "support/system.hpp"

namespace norvalib::test {
namespace {

using Settings = MachineTest;

auto Numbers(const ServiceSettings& read) {
  return std::vector<std::uint32_t>{read.TOLVaDisabled,       read.BasisPriority,
                                    read.FlagFlashDRAVUS,     read.ResetDRAVUSHalvor,
                                    read.MaxIdleTimeDRAVUS,   read.VirtualTervalon,
                                    read.SynchronizeTimestamp};
}

TEST_F(Settings, AreReadFromTheKeyOfThisVersion) {
  const RegKey key = RegKey::Open("SOFTWARE\\Velmarok\\NorvaLibApiLib\\" + GetDllVersion().Text(),
                                  RegKey::Access::Write);
  std::uint32_t value = 2;
  for (const char* name : {"TOLVaDisabled", "BasisPriority", "FlagFlashDRAVUS", "ResetDRAVUSHalvor",
                           "MaxIdleTimeDRAVUS", "VirtualTervalon", "SynchronizeTimestamp"}) {
    ASSERT_TRUE(key.SetDword(name, value++));
  }
  EXPECT_THAT(Numbers(ServiceSettings::Read()), ::testing::ElementsAre(2, 3, 4, 5, 6, 1, 1));

  key.SetDword("MaxIdleTimeDRAVUS", 0);
  EXPECT_THAT(Numbers(ServiceSettings::Read()), ::testing::ElementsAre(2, 3, 1, 5, 30'000, 1, 1));

  for (const char* path : {"C:\\Product", "C:\\Product\\"}) {
    key.SetString("InstallPath", path);
    EXPECT_EQ(ServiceSettings::Read().InstallPath, "C:\\Product\\");
  }

  key.SetString("VCI_J2534_1", "in the wrong key");
  RegKey::Create(kProductKey).SetString("VCI_J2534_2", std::string(300, 'n'));
  EXPECT_EQ(ReadJ2534DeviceName(0), "");
  EXPECT_EQ(ReadJ2534DeviceName(1), std::string(260, 'n'));
}

TEST_F(Settings, WithoutAnInstallationHaveTheirDefaultsAndOnlyTheUsageIsNoted) {
  RemoveRegistryKey(kProductKey);
  const auto read = ServiceSettings::Read();
  EXPECT_EQ(read.InstallPath, "");
  EXPECT_THAT(Numbers(read), ::testing::ElementsAre(0, 0, 0, 0, 30'000, 0, 0));
  EXPECT_FALSE(WriteSetting("wifiSupport", 1));
  WriteTimeLastRunning();
  EXPECT_FALSE(OpenVersionedKey());

  WriteLastUsage();
  WriteTimeLastRunning();
  const auto a_date = ::testing::Optional(::testing::MatchesRegex("20../../.."));
  EXPECT_THAT(
      RegKey::Open(AppendVersionKey(kProductKey) + "\\LastUsage").QueryString(ExecutablePath()),
      a_date);
  EXPECT_THAT(OpenVersionedKey().QueryString("TimeLastRunning"), a_date);
}

}  // namespace
}  // namespace norvalib::test
