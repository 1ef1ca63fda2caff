#include <sys/resource.h>

#include "faults/host_room.hpp"

namespace norvalib::test {

// The limit must come after the start, since the shared section is a file here.
bool StartHostWithRoom(ProductTest& test, std::uint64_t bytes) {
  test.StartHost();
  const rlimit room{bytes, bytes};
  return test.host &&
         prlimit(static_cast<pid_t>(test.host->Id()), RLIMIT_FSIZE, &room, nullptr) == 0;
}

}  // namespace norvalib::test
