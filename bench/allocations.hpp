#pragma once

#include <cstdint>

namespace bench {

/// Call it before forking. From then on the heap allocations of this process and its children
/// count.
void CountAllocations();

std::uint64_t AllocationsSoFar();

}  // namespace bench
