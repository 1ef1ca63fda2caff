#pragma once

#include <array>

#include "base/can.hpp"
#include "base/timer_overflow.hpp"

namespace norvalib {

/// Maps a device's time onto the process clock, following the drift between the two, so that the
/// frames of different devices can be compared. Thread-safe; allocates nothing.
class CSyncTimestamp {
 public:
  struct Output {
    std::uint64_t time;  ///< In units of 100 µs.
    bool synchronised;   ///< Until then the time is the host's.
  };

  /// The device's tick and the period of its timer are in seconds. With `monotonic`, only an echo
  /// may get an earlier time than the frame before it.
  CSyncTimestamp(double resolution, double wrap_period, bool monotonic,
                 HostClock clock = ProcessTime);

  void SetTimebase(double resolution, double wrap_period);

  /// The next sample starts the estimate anew.
  void Reset();

  Output Synchronize(std::uint64_t device_ticks, bool is_echo);

  /// Takes the frame's timestamp as device ticks and replaces it.
  void SyncMessageTimestamp(CanMessage& frame);

 private:
  struct Sample {
    std::int64_t host = 0, device = 0;
  };

  static constexpr std::size_t kSamplesNeeded = 10;

  /// All that a restart forgets.
  struct Estimate {
    Sample last;
    std::int64_t last_scaled = 0;
    std::int64_t last_output = 0;
    std::int64_t wraps = 0;
    std::array<Sample, kSamplesNeeded> samples;
    std::size_t sample_count = 0;
    bool synchronised = false;
    Sample anchor;
    std::int64_t last_ratio_update = 0;
    double ratio = 1.0;
  };

  std::int64_t Scale(std::uint64_t device_ticks) const;
  void TakeGoodSample(Sample now);
  double MeanRatio(Sample now) const;
  std::int64_t FollowDevice(std::int64_t device_time);

  const bool monotonic_;
  const HostClock clock_;

  std::mutex mutex_;
  std::uint64_t tick_nanoseconds_ = 0;
  std::int64_t period_ = 0;
  bool restart_ = true;
  Estimate estimate_;
  double applied_ratio_ = 1.0;
};

}  // namespace norvalib
