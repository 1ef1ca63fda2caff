#include "base/settings.hpp"

#include "base/section_handles.hpp"
#include "base/text.hpp"
#include "platform/clock.hpp"
#include "platform/module.hpp"
#include "platform/process.hpp"

namespace norvalib {
namespace {

std::string ReadPath(const RegKey& key, const std::string& name) {
  return key.QueryString(name).value_or("").substr(0, kMaxPathLength);
}

std::uint32_t ReadFlagFlashDravus() {
  constexpr char kName[] = "FlagFlashDRAVUS";
  const RegKey key = OpenVersionedKey(RegKey::Access::Write);
  const std::uint32_t flag = key.QueryDword(kName).value_or(0);
  if (flag > 1) key.SetDword(kName, 1);
  return flag;
}

std::uint32_t ReadMaxIdleTimeDravus() {
  constexpr std::uint32_t kDefaultMs = 30'000;
  const std::uint32_t configured = ReadSetting("MaxIdleTimeDRAVUS");
  return configured != 0 ? configured : kDefaultMs;
}

std::string Today() {
  const LocalTime now = CurrentLocalTime();
  return Format("%04d/%02d/%02d", now.year, now.month, now.day);
}

}  // namespace

std::string AppendVersionKey(const std::string& path) {
  return path + '\\' + GetDllVersion().Text();
}

RegKey OpenVersionedKey(RegKey::Access access) {
  return RegKey::Open(AppendVersionKey(kProductKey), access);
}

std::uint32_t ReadSetting(const std::string& name, std::uint32_t missing) {
  return OpenVersionedKey().QueryDword(name).value_or(missing);
}

bool WriteSetting(const std::string& name, std::uint32_t value) {
  return OpenVersionedKey(RegKey::Access::Write).SetDword(name, value);
}

std::string ReadInstallPath() {
  std::string path = ReadPath(OpenVersionedKey(), "InstallPath");
  if (!path.empty() && !path.ends_with('\\') && !path.ends_with('/')) path += '\\';
  return path;
}

std::string ReadJ2534DeviceName(std::size_t which) {
  return ReadPath(RegKey::Open(kProductKey), which == 0 ? "VCI_J2534_1" : "VCI_J2534_2");
}

ServiceSettings ServiceSettings::Read() {
  return {.InstallPath = ReadInstallPath(),
          .TOLVaDisabled = ReadSetting("TOLVaDisabled"),
          .BasisPriority = ReadSetting("BasisPriority"),
          .FlagFlashDRAVUS = ReadFlagFlashDravus(),
          .ResetDRAVUSHalvor = ReadSetting("ResetDRAVUSHalvor"),
          .MaxIdleTimeDRAVUS = ReadMaxIdleTimeDravus(),
          .VirtualTervalon = ReadSetting("VirtualTervalon") != 0,
          .SynchronizeTimestamp = ReadSetting("SynchronizeTimestamp") != 0};
}

void WriteTimeLastRunning() {
  OpenVersionedKey(RegKey::Access::Write).SetString("TimeLastRunning", Today());
}

void WriteLastUsage() {
  const RegKey key = RegKey::Create(AppendVersionKey(kProductKey) + "\\LastUsage");
  const std::string program = ExecutablePath().substr(0, kMaxPathLength);
  if (!program.empty()) key.SetString(program, Today());
}

}  // namespace norvalib
