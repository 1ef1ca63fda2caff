#include "platform/linux/home.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace norvalib {
namespace {

std::filesystem::path ChosenFolder() {
  if (const char* named = std::getenv("NORVALIB_HOME"); named && *named) return named;
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::filesystem::path(home) / ".norvalib";
  }
  const passwd* user = getpwuid(geteuid());
  return std::filesystem::path(user ? user->pw_dir : "/") / ".norvalib";
}

std::string PrepareFolder() {
  std::error_code ignored;
  const auto folder = std::filesystem::absolute(ChosenFolder(), ignored);
  std::filesystem::create_directories(folder, ignored);
  return (folder / "").string();
}

}  // namespace

const std::string& HomeFolder() {
  // Never destroyed: threads may still need it while the process ends.
  static const auto* const folder = new std::string(PrepareFolder());
  return *folder;
}

}  // namespace norvalib
