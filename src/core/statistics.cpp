#include "core/statistics.hpp"

#include <cmath>

namespace norvalib {
namespace {

/// The words of FrameCounters that count one direction of one channel.
struct CounterWords {
  std::size_t standard_data, standard_remote, extended_data, extended_remote, bytes;
};

constexpr std::array<CounterWords, 2> kTransmitted = {{{2, 3, 18, 19, 4}, {8, 9, 23, 24, 10}}};
constexpr std::array<CounterWords, 2> kReceived = {{{1, 16, 17, 20, 5}, {7, 21, 22, 25, 11}}};

std::size_t WordFor(const CounterWords& words, const CanMessage& frame) {
  if (IsExtended(frame)) return IsRemote(frame) ? words.extended_remote : words.extended_data;
  return IsRemote(frame) ? words.standard_remote : words.standard_data;
}

void Add(SharedWord& counter, std::uint32_t amount) {
  if (amount != 0) counter.fetch_add(amount, std::memory_order_relaxed);
}

constexpr double kStandardFrameBits = 47;
constexpr double kExtendedFrameBits = 67;
constexpr double kBitsPerByte = 8.5;
constexpr double kPercentWithStuffBits = 107;
constexpr double kFullLoad = 10'000;

}  // namespace

void CountFrames(DeviceInfo& device, Frames frames, Channel channel, Direction direction) {
  if (channel >= kReceived.size()) return;
  const CounterWords& words =
      (direction == Direction::Received ? kReceived : kTransmitted)[channel];
  std::array<std::uint32_t, CanCounterWords> amounts{};
  for (const CanMessage& frame : frames) {
    if (IsEcho(frame)) continue;
    ++amounts[WordFor(words, frame)];
    amounts[words.bytes] += static_cast<std::uint32_t>(DataOf(frame).size());
  }
  for (std::size_t i = 0; i < amounts.size(); ++i) Add(device.FrameCounters[i], amounts[i]);
}

void BusloadTally::AddTo(BusloadCounts& counts) const {
  Add(counts.standard_frames, standard_.frames);
  Add(counts.standard_bytes, standard_.bytes);
  Add(counts.extended_frames, extended_.frames);
  Add(counts.extended_bytes, extended_.bytes);
}

BusloadRecord TakeBusloadCounts(BusloadCounts& counts) {
  return {.standard_frames = counts.standard_frames.exchange(0),
          .standard_bytes = counts.standard_bytes.exchange(0),
          .extended_frames = counts.extended_frames.exchange(0),
          .extended_bytes = counts.extended_bytes.exchange(0)};
}

BusloadRecord ComputeBusload(BusloadCounts& counts, double bit_time) {
  BusloadRecord record = TakeBusloadCounts(counts);
  const double bits = kStandardFrameBits * record.standard_frames +
                      kExtendedFrameBits * record.extended_frames +
                      kBitsPerByte * record.standard_bytes + kBitsPerByte * record.extended_bytes;
  // In whole picoseconds every factor is exact, so truncating does not lose a unit to rounding.
  constexpr double kPicosecondsPerSecond = 1e12;
  const double busy = bits * kPercentWithStuffBits * std::round(bit_time * kPicosecondsPerSecond);
  const double load = busy / (100 * kPicosecondsPerSecond / kFullLoad);
  record.load = load > 0 ? static_cast<std::uint32_t>(std::min(load, kFullLoad)) : 0;
  return record;
}

}  // namespace norvalib
