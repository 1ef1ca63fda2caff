#pragma once

#include <cstddef>

namespace norvalib::test {

/// What this process holds. A figure that the system does not give is 0.
struct Resources {
  static Resources Now();

  std::size_t threads, handles, mappings, heap_bytes;
};

}  // namespace norvalib::test
