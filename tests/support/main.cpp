#include <gmock/gmock.h>

#include <filesystem>

#include "base/text.hpp"
#include "platform/system.hpp"
#include "support/child_process.hpp"

int main(int argc, char** argv) {
  using namespace norvalib;
  namespace fs = std::filesystem;
  ::testing::InitGoogleMock(&argc, argv);
  if (const auto exit_code = test::Role::PlayIfAsked({argv, argv + argc})) return *exit_code;

  const fs::path machine = fs::temp_directory_path() / Format("norvalib-%08x", SystemRandom());
  fs::create_directories(machine);
  fs::current_path(machine);
  test::UseAsMachine(machine.string());

  const int exit_code = RUN_ALL_TESTS();

  std::error_code ignored;
  fs::current_path(machine.parent_path());
  fs::remove_all(machine, ignored);
  return exit_code;
}
