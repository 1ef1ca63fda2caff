#include "allocations.hpp"

#include <atomic>

#include "processes.hpp"

namespace {
std::atomic<std::uint64_t>* counter = nullptr;
}

extern "C" void* __libc_malloc(std::size_t size);

extern "C" __attribute__((visibility("default"))) void* malloc(std::size_t size) {
  if (counter) ++*counter;
  return __libc_malloc(size);
}

namespace bench {

void CountAllocations() {
  static const auto shared = MakeShared<std::atomic<std::uint64_t>>();
  counter = shared.get();
}

std::uint64_t AllocationsSoFar() { return counter ? counter->load() : 0; }

}  // namespace bench
