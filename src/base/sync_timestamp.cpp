#include "base/sync_timestamp.hpp"

#include <cmath>
#include <utility>

namespace norvalib {
namespace {

constexpr std::uint64_t kNanosecondsPerUnit = 100'000;

/// A device that runs further ahead of the host than this between two samples has jumped.
constexpr std::int64_t kLargestLead = 3'000;

bool ClocksAgree(std::int64_t host_step, std::int64_t device_step) {
  if (host_step == 0 || device_step == 0) return false;
  const double ratio = static_cast<double>(host_step) / static_cast<double>(device_step);
  return ratio >= 0.995 && ratio <= 1.005;
}

}  // namespace

CSyncTimestamp::CSyncTimestamp(double resolution, double wrap_period, bool monotonic,
                               HostClock clock)
    : monotonic_(monotonic), clock_(std::move(clock)) {
  SetTimebase(resolution, wrap_period);
}

void CSyncTimestamp::SetTimebase(double resolution, double wrap_period) {
  const std::lock_guard lock(mutex_);
  const auto whole_units = static_cast<std::uint64_t>(resolution * kTimeUnitsPerSecond);
  tick_nanoseconds_ =
      whole_units > 0 ? whole_units * kNanosecondsPerUnit : std::llround(resolution * 1e9);
  period_ = static_cast<std::int64_t>(wrap_period * kTimeUnitsPerSecond);
}

void CSyncTimestamp::Reset() {
  const std::lock_guard lock(mutex_);
  restart_ = true;
}

CSyncTimestamp::Output CSyncTimestamp::Synchronize(std::uint64_t device_ticks, bool is_echo) {
  const std::lock_guard lock(mutex_);
  Estimate& state = estimate_;
  const std::int64_t scaled = Scale(device_ticks);
  const auto host = static_cast<std::int64_t>(clock_());
  const std::int64_t host_step = host - state.last.host;
  const std::int64_t wraps = WrapsBetween(scaled - state.last_scaled, host_step, period_);
  if (std::exchange(restart_, false)) state = {};

  state.wraps += wraps;
  const Sample now{host, state.wraps * period_ + scaled};
  const std::int64_t device_step = now.device - state.last.device;
  if (ClocksAgree(host_step, device_step)) {
    TakeGoodSample(now);
  } else if (state.synchronised && std::abs(device_step) - std::abs(host_step) > kLargestLead) {
    state.synchronised = false;
    restart_ = true;
  }

  std::int64_t output = state.synchronised ? FollowDevice(now.device) : host;
  if (monotonic_ && !is_echo) output = std::max(output, state.last_output);
  state.last = now;
  state.last_scaled = scaled;
  state.last_output = output;
  return {static_cast<std::uint64_t>(output), state.synchronised};
}

void CSyncTimestamp::SyncMessageTimestamp(CanMessage& frame) {
  const Output output = Synchronize(frame.timestamp, IsEcho(frame));
  frame.timestamp = static_cast<std::uint32_t>(output.time);
  if (!output.synchronised) frame.type |= CanTypeUnsynchronised;
}

// In two parts, so that the product cannot overflow before it is divided.
std::int64_t CSyncTimestamp::Scale(std::uint64_t device_ticks) const {
  return static_cast<std::int64_t>(device_ticks / kNanosecondsPerUnit * tick_nanoseconds_ +
                                   device_ticks % kNanosecondsPerUnit * tick_nanoseconds_ /
                                       kNanosecondsPerUnit);
}

void CSyncTimestamp::TakeGoodSample(Sample now) {
  Estimate& state = estimate_;
  if (state.sample_count < kSamplesNeeded) {
    state.samples[state.sample_count++] = now;
  } else if (!state.synchronised) {
    state.anchor = now;
    state.last_ratio_update = now.host;
    state.synchronised = true;
  }
  if (now.host - state.last_ratio_update >= kTimeUnitsPerSecond) {
    if (state.sample_count == kSamplesNeeded) state.ratio = MeanRatio(now);
    state.last_ratio_update = now.host;
  }
}

double CSyncTimestamp::MeanRatio(Sample now) const {
  double sum = 0;
  for (const Sample& then : estimate_.samples) {
    const auto device_span = static_cast<double>(now.device - then.device);
    sum += device_span == 0 ? 1.0 : static_cast<double>(now.host - then.host) / device_span;
  }
  return sum / kSamplesNeeded;
}

// The ratio in use moves by at most 0.1 % for each sample, so that the output does not jump.
std::int64_t CSyncTimestamp::FollowDevice(std::int64_t device_time) {
  applied_ratio_ = std::clamp(estimate_.ratio, applied_ratio_ * 0.999, applied_ratio_ * 1.001);
  const auto since_anchor = static_cast<double>(device_time - estimate_.anchor.device);
  return std::llround(static_cast<double>(estimate_.anchor.host) + since_anchor * applied_ratio_);
}

}  // namespace norvalib
