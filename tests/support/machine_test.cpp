#include "support/machine_test.hpp"

#include "base/text_file.hpp"
#include "support/system.hpp"

namespace norvalib::test {

namespace fs = std::filesystem;

MachineTest::MachineTest() {
  static int tests_so_far = 0;
  const fs::path folder = parent_folder_ / std::to_string(++tests_so_far);
  fs::create_directories(folder);
  fs::current_path(folder);

  RemoveRegistryKey(kProductKey);
  keys_.emplace_back(kProductKey);
  RegKey::Create(AppendVersionKey(kProductKey)).SetString("InstallPath", InstallFolder());
}

MachineTest::~MachineTest() {
  for (const std::string& key : keys_) RemoveRegistryKey(key);
  fs::current_path(parent_folder_);
}

std::string MachineTest::InstallFolder() { return (fs::current_path() / "").string(); }

std::string MachineTest::ProductFolder() {
  return fs::path((kOnWindows ? "Z:" : "") + std::string(NORVALIB_PRODUCT_FOLDER))
      .make_preferred()
      .string();
}

void MachineTest::SetSetting(const std::string& name, std::uint32_t value) {
  ASSERT_TRUE(WriteSetting(name, value));
}

RegKey MachineTest::MakeKey(const std::string& path) {
  keys_.push_back(path);
  return RegKey::Create(path);
}

void MachineTest::PutFile(const std::string& path, std::string_view bytes) {
  std::string folder = "./" + FolderOf(path);
  std::ranges::replace(folder, '\\', '/');
  fs::create_directories(folder);
  ASSERT_TRUE(File::Open(path, File::Mode::Replace).Write(bytes)) << path;
}

std::string MachineTest::FileBytes(const std::string& path) {
  const auto bytes = ReadWholeFile(path);
  return bytes ? std::string(bytes->begin(), bytes->end()) : "";
}

}  // namespace norvalib::test
