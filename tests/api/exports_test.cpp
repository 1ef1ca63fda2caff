#include <map>

#include "base/text_file.hpp"
#include "platform/shared_library.hpp"
#include "support/machine_test.hpp"
#include "support/system.hpp"

namespace norvalib::test {
namespace {

/// Empty for a line of the header that declares no function.
std::string FunctionDeclaredIn(std::string_view line) {
  if (!line.starts_with("NORVALIB_")) return "";
  line = line.substr(0, line.find('('));
  return std::string(line.substr(line.rfind(' ') + 1));
}

TEST(Exports, EveryFunctionOfTheHeaderIsFoundUnderTheNameThatApplicationsUse) {
  const std::map<std::string, std::string> decorated = {
      {"canDownload", "?canDownload@@YGJJPAD@Z"},
      {"canGetCardInformation", "?canGetCardInformation@@YGJJPAD@Z"},
      {"WriteDpRamInFile", "?WriteDpRamInFile@@YGXJ@Z"},
      {"WriteRxBufferInFile", "?WriteRxBufferInFile@@YGXJ@Z"}};
  const auto library = SharedLibrary::Load(MachineTest::ProductFolder() + "NORVALIB.dll");
  const std::string header = ReadTextFile(NORVALIB_HEADER).value();

  std::vector<std::string> names;
  for (const std::string_view line : SplitLines(header)) {
    const std::string name = FunctionDeclaredIn(line);
    if (!name.empty())
      names.push_back(kOnWindows && decorated.contains(name) ? decorated.at(name) : name);
  }
  EXPECT_THAT(names, ::testing::Contains("canOpen"));
  for (const std::string& name : names) EXPECT_TRUE(library.Find<void()>(name.c_str())) << name;
}

}  // namespace
}  // namespace norvalib::test
