#include "platform/registry.hpp"

#include "platform/win32/windows.hpp"

namespace norvalib {
namespace {

HKEY KeyOf(const std::shared_ptr<void>& key) { return static_cast<HKEY>(key.get()); }

bool Store(HKEY key, const std::string& name, DWORD type, const void* data, DWORD size) {
  return key &&
         RegSetValueExA(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), size) ==
             ERROR_SUCCESS &&
         RegFlushKey(key) == ERROR_SUCCESS;
}

/// The value's type, or REG_NONE when it is missing or does not fit.
DWORD Load(HKEY key, const std::string& name, void* data, DWORD size) {
  DWORD type = REG_NONE;
  const bool read = key && RegQueryValueExA(key, name.c_str(), nullptr, &type,
                                            static_cast<BYTE*>(data), &size) == ERROR_SUCCESS;
  return read ? type : REG_NONE;
}

}  // namespace

RegKey RegKey::Open(const std::string& path, Access access) {
  const REGSAM rights = access == Access::Write ? KEY_READ | KEY_WRITE : KEY_READ;
  RegKey key;
  HKEY opened = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, rights, &opened) == ERROR_SUCCESS) {
    key.key_.reset(opened, RegCloseKey);
  }
  return key;
}

RegKey RegKey::Create(const std::string& path) {
  RegKey key;
  HKEY opened = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_READ | KEY_WRITE, nullptr, &opened, nullptr) == ERROR_SUCCESS) {
    key.key_.reset(opened, RegCloseKey);
  }
  return key;
}

std::optional<std::string> RegKey::EnumKey(std::uint32_t index) const {
  char name[MAX_PATH + 1]{};
  if (!key_ || RegEnumKeyA(KeyOf(key_), index, name, sizeof name) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return name;
}

std::optional<std::string> RegKey::QueryString(const std::string& name) const {
  char text[kMaxValueSize + 1]{};
  const DWORD type = Load(KeyOf(key_), name, text, kMaxValueSize);
  if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return std::nullopt;
  return text;
}

std::optional<std::uint32_t> RegKey::QueryDword(const std::string& name) const {
  DWORD value = 0;
  if (Load(KeyOf(key_), name, &value, sizeof value) != REG_DWORD) return std::nullopt;
  return value;
}

bool RegKey::SetString(const std::string& name, const std::string& text) const {
  return Store(KeyOf(key_), name, REG_SZ, text.c_str(), text.size() + 1);
}

bool RegKey::SetDword(const std::string& name, std::uint32_t value) const {
  return Store(KeyOf(key_), name, REG_DWORD, &value, sizeof value);
}

std::string ReadIniString(const std::string& file, const char* section, const char* key) {
  char text[1024]{};
  GetPrivateProfileStringA(section, key, "", text, sizeof text, file.c_str());
  return text;
}

std::int32_t ReadIniInteger(const std::string& file, const char* section, const char* key,
                            std::int32_t missing) {
  return static_cast<std::int32_t>(GetPrivateProfileIntA(section, key, missing, file.c_str()));
}

}  // namespace norvalib
