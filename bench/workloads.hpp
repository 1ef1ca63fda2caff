#pragma once

#include <compare>

#include "links.hpp"

// Each workload has a writer send numbered frames, one at a time, and ends the program when the
// reader misses one or gets one out of order.

namespace bench {

struct Throughput {
  double frames_per_second;
  std::uint64_t allocations;  ///< From the first write to the last read.
};

/// As fast as possible, with the writer at most `window` frames ahead of the reader.
Throughput MeasureThroughput(Link& link, std::uint32_t frames, std::uint32_t window = 8192);

struct Delay {
  double median_seconds;
  double reader_load;  ///< The share of one core that the reader has used.

  auto operator<=>(const Delay&) const = default;
};

/// With one frame every 500 µs.
Delay MeasureDelay(Link& link);

/// The median seconds for opening a net of a running device, setting its bit rate and closing it.
double MeasureOpenAndClose();

}  // namespace bench
