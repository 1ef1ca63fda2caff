#include "platform/win32/config_manager.hpp"

#include "platform/win32/windows.hpp"

namespace norvalib {
namespace {

using Key = std::unique_ptr<std::remove_pointer_t<HKEY>, decltype(&RegCloseKey)>;

Key OpenKey(HKEY parent, const char* path) {
  HKEY key = nullptr;
  const bool opened = RegOpenKeyExA(parent, path, 0, KEY_READ, &key) == ERROR_SUCCESS;
  return {opened ? key : nullptr, RegCloseKey};
}

/// None when the value is missing.
std::vector<std::uint8_t> ValueOf(const Key& key, const char* name) {
  DWORD size = 1024;
  std::vector<std::uint8_t> bytes(size);
  const auto result = RegQueryValueExA(key.get(), name, nullptr, nullptr, bytes.data(), &size);
  bytes.resize(result == ERROR_SUCCESS ? size : 0);
  return bytes;
}

}  // namespace

std::optional<std::vector<ConfiguredDevice>> ListConfiguredDevices() {
  const Key list = OpenKey(HKEY_DYN_DATA, "Config Manager\\Enum");
  if (!list) return std::nullopt;

  std::vector<ConfiguredDevice> devices;
  char name[MAX_PATH + 1]{};
  for (DWORD i = 0; RegEnumKeyA(list.get(), i, name, sizeof name) == ERROR_SUCCESS; ++i) {
    const Key device = OpenKey(list.get(), name);
    if (!device) continue;
    const auto text = ValueOf(device, "HardWareKey");
    devices.push_back({{text.begin(), std::ranges::find(text, 0)}, ValueOf(device, "Allocation")});
  }
  return devices;
}

}  // namespace norvalib
