#include <gtest/gtest.h>

#include "base/text_file.hpp"
#include "support/system.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace norvalib::test {
namespace {

TEST(Corpus, NORVALIB_FUZZER) {
  const std::string folder = (kOnWindows ? "Z:" : "") + std::string(NORVALIB_CORPUS);
  const auto names = ListFiles(folder);
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    const auto input = ReadWholeFile(folder + name).value();
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
}

}  // namespace
}  // namespace norvalib::test
