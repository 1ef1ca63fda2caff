#include "platform/registry.hpp"

#include <cstdlib>

#include "platform/linux/descriptor.hpp"
#include "platform/linux/home.hpp"
#include "platform/linux/ini_file.hpp"

namespace norvalib {
namespace {

struct OpenKey {
  std::string path;
  RegKey::Access access;
};

const OpenKey& KeyOf(const std::shared_ptr<void>& key) { return *static_cast<OpenKey*>(key.get()); }

IniFile LoadRegistry() { return IniFile(HomeFolder() + "registry.ini"); }

template <class Change>
bool ChangeRegistry(Change change) {
  const FolderLock lock(HomeFolder());
  if (!lock) return false;
  IniFile registry = LoadRegistry();
  change(registry);
  return registry.Save();
}

bool IsOneLine(const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; }

/// A key exists when it, or any key below it, has a section.
bool IsAtOrBelow(const std::string& section, const std::string& path) {
  return EqualIgnoringCase((section + '\\').substr(0, path.size() + 1), path + '\\');
}

std::vector<std::string> Subkeys(const std::string& path) {
  std::vector<std::string> names;
  for (const std::string& section : LoadRegistry().Sections()) {
    if (section.size() <= path.size() || !IsAtOrBelow(section, path)) continue;
    const std::string below = section.substr(path.size() + 1);
    const std::string name = below.substr(0, below.find('\\'));
    const auto same = [&](const std::string& known) { return EqualIgnoringCase(known, name); };
    if (std::ranges::none_of(names, same)) names.push_back(name);
  }
  return names;
}

/// Decimal, or hexadecimal after "0x". `rest` is what follows the number.
std::int64_t ParseNumber(const std::string& text, char** rest = nullptr) {
  const bool hexadecimal = text.starts_with("0x") || text.starts_with("0X");
  return std::strtoll(text.c_str(), rest, hexadecimal ? 16 : 10);
}

bool Store(const std::shared_ptr<void>& key, const std::string& name, const std::string& value) {
  if (!key || KeyOf(key).access != RegKey::Access::Write || !IsOneLine(name + value)) return false;
  return ChangeRegistry([&](IniFile& file) { file.SetValue(KeyOf(key).path, name, value); });
}

}  // namespace

RegKey RegKey::Open(const std::string& path, Access access) {
  RegKey key;
  const auto holds_key = [&](const std::string& section) { return IsAtOrBelow(section, path); };
  if (std::ranges::any_of(LoadRegistry().Sections(), holds_key)) {
    key.key_ = std::make_shared<OpenKey>(OpenKey{path, access});
  }
  return key;
}

RegKey RegKey::Create(const std::string& path) {
  if (RegKey key = Open(path, Access::Write)) return key;
  if (IsOneLine(path)) ChangeRegistry([&](IniFile& file) { file.AddSection(path); });
  return Open(path, Access::Write);
}

std::optional<std::string> RegKey::EnumKey(std::uint32_t index) const {
  if (!key_) return std::nullopt;
  const auto names = Subkeys(KeyOf(key_).path);
  if (index >= names.size()) return std::nullopt;
  return names[index];
}

std::optional<std::string> RegKey::QueryString(const std::string& name) const {
  if (!key_) return std::nullopt;
  const std::string quoted = LoadRegistry().Value(KeyOf(key_).path, name).value_or("");
  if (quoted.size() > kMaxValueSize + 1) return std::nullopt;
  return Unquoted(quoted);
}

std::optional<std::uint32_t> RegKey::QueryDword(const std::string& name) const {
  if (!key_) return std::nullopt;
  const std::string text = LoadRegistry().Value(KeyOf(key_).path, name).value_or("");
  char* rest = nullptr;
  const std::int64_t number = ParseNumber(text, &rest);
  if (text.empty() || *rest != '\0') return std::nullopt;
  return static_cast<std::uint32_t>(number);
}

bool RegKey::SetString(const std::string& name, const std::string& text) const {
  return Store(key_, name, '"' + text + '"');
}

bool RegKey::SetDword(const std::string& name, std::uint32_t value) const {
  return Store(key_, name, std::to_string(value));
}

std::string ReadIniString(const std::string& file, const char* section, const char* key) {
  const std::string value = IniFile(NativePath(file)).Value(section, key).value_or("");
  return Unquoted(value).value_or(value);
}

std::int32_t ReadIniInteger(const std::string& file, const char* section, const char* key,
                            std::int32_t missing) {
  const std::string value = ReadIniString(file, section, key);
  return value.empty() ? missing : static_cast<std::int32_t>(ParseNumber(value));
}

}  // namespace norvalib
