#pragma once

#include <gmock/gmock.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/settings.hpp"
#include "support/patience.hpp"

namespace norvalib::test {

/// A test on a clean machine. Its current folder is empty and is the installation folder, and the
/// registry holds nothing of the library but that InstallPath.
class MachineTest : public ::testing::Test {
 public:
  /// With a trailing separator.
  static std::string InstallFolder();

  /// Where the library, the host and the start-up library were built, with a trailing separator.
  static std::string ProductFolder();

  /// A value of the library's versioned key.
  static void SetSetting(const std::string& name, std::uint32_t value);

  /// Makes a key below HKEY_LOCAL_MACHINE, and removes it after the test.
  RegKey MakeKey(const std::string& path);

  /// Writes a file below the installation folder, with the folders that lead to it.
  static void PutFile(const std::string& path, std::string_view bytes);

  /// The bytes of a file; none when it is missing.
  static std::string FileBytes(const std::string& path);

 protected:
  MachineTest();
  ~MachineTest() override;

 private:
  const std::filesystem::path parent_folder_ = std::filesystem::current_path();
  std::vector<std::string> keys_;
};

}  // namespace norvalib::test
