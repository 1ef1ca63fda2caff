#include <malloc.h>

#include <filesystem>
#include <fstream>

#include "faults/resources.hpp"
#include "platform/linux/home.hpp"

namespace norvalib::test {
namespace {

std::size_t EntriesIn(const char* folder) {
  return std::distance(std::filesystem::directory_iterator(folder), {});
}

std::size_t MappedObjects() {
  std::ifstream maps("/proc/self/maps");
  std::size_t count = 0;
  for (std::string line; std::getline(maps, line);) count += line.find(HomeFolder()) != line.npos;
  return count;
}

}  // namespace

Resources Resources::Now() {
  return {EntriesIn("/proc/self/task"), EntriesIn("/proc/self/fd"), MappedObjects(),
          mallinfo2().uordblks};
}

}  // namespace norvalib::test
