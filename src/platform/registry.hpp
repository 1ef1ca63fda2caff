#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace norvalib {

/// An open key below HKEY_LOCAL_MACHINE. Paths and names ignore case. On Linux the registry is the
/// file "registry.ini" in the folder that NORVALIB_HOME names.
///
/// An empty object, which a failed Open or Create gives, has no values and takes none.
class RegKey {
 public:
  enum class Access { Read, Write };

  static RegKey Open(const std::string& path, Access access = Access::Read);

  /// Opens the key for writing, making it when it is missing.
  static RegKey Create(const std::string& path);

  explicit operator bool() const { return key_ != nullptr; }

  /// The name of the subkey at that position; empty past the last one.
  std::optional<std::string> EnumKey(std::uint32_t index) const;

  /// Empty when the value is missing, of another type, or longer than 1024 bytes.
  std::optional<std::string> QueryString(const std::string& name) const;
  std::optional<std::uint32_t> QueryDword(const std::string& name) const;

  /// True once the value is stored and the key flushed.
  bool SetString(const std::string& name, const std::string& text) const;
  bool SetDword(const std::string& name, std::uint32_t value) const;

  void Close() { key_.reset(); }

 private:
  static constexpr std::size_t kMaxValueSize = 1024;

  std::shared_ptr<void> key_;
};

/// Values of an ini file. Sections and keys ignore case.
std::string ReadIniString(const std::string& file, const char* section, const char* key);
std::int32_t ReadIniInteger(const std::string& file, const char* section, const char* key,
                            std::int32_t missing);

}  // namespace norvalib
