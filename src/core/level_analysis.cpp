#include "core/level_analysis.hpp"

#include <cmath>
#include <tuple>

namespace norvalib {
namespace {

using Histogram = std::span<const std::uint32_t, CanLevelBins>;

constexpr std::uint32_t kSamplesNeeded = 100;
constexpr int kTopBin = CanLevelBins - 1;
constexpr double kBinsPerVolt = 10;

/// A bin takes over as the peak when it is this many times as high.
constexpr std::uint64_t kTakeOverRatio = 10;

/// The search ends at a bin that is this many times as low as the peak.
constexpr std::uint64_t kDominantFallOff = 5;
constexpr std::uint64_t kRecessiveFallOff = 2;

/// A cluster is the bins around a peak that reach this many tenths of it.
constexpr std::uint64_t kClusterTenths = 7;

int FindPeak(Histogram bins, int start, int step, std::uint64_t fall_off) {
  int peak = start;
  for (int bin = start; bin >= 0 && bin <= kTopBin; bin += step) {
    if (bins[bin] == 0) continue;
    if (bins[bin] > kTakeOverRatio * bins[peak]) {
      peak = bin;
    } else if (fall_off * bins[bin] < bins[peak]) {
      break;
    }
  }
  return peak;
}

int PeakFromAbove(Histogram bins, std::uint64_t fall_off) {
  return FindPeak(bins, kTopBin, -1, fall_off);
}

int PeakFromBelow(Histogram bins, std::uint64_t fall_off) { return FindPeak(bins, 1, 1, fall_off); }

/// The count, the mean and the deviation. Around an empty peak every bin belongs to the cluster.
std::tuple<std::uint32_t, double, double> ClusterAround(Histogram bins, int peak) {
  if (std::ranges::all_of(bins, [](std::uint32_t count) { return count == 0; })) return {};
  const auto belongs = [&](int bin) {
    return std::uint64_t{bins[bin]} * 10 >= kClusterTenths * bins[peak];
  };
  int low = peak;
  int high = peak;
  while (low > 0 && belongs(low - 1)) --low;
  while (high < kTopBin && belongs(high + 1)) ++high;

  double count = 0;
  double sum = 0;
  for (int bin = low; bin <= high; ++bin) {
    count += bins[bin];
    sum += bins[bin] * (bin / kBinsPerVolt);
  }
  const double mean = sum / count;
  double squares = 0;
  for (int bin = low; bin <= high; ++bin) {
    squares += std::pow((mean - bin / kBinsPerVolt) * bins[bin], 2);
  }
  const double deviation = count > 1 ? std::sqrt(squares / ((count - 1) * count)) : 0;
  return {static_cast<std::uint32_t>(static_cast<std::uint64_t>(count)), mean, deviation};
}

void FindClusters(LevelHistResult& r) {
  const int first_upper = PeakFromAbove(r.first, kDominantFallOff);
  const int second_lower = PeakFromBelow(r.second, kDominantFallOff);
  const int first_lower = PeakFromBelow(r.first, kRecessiveFallOff);
  const int second_upper = PeakFromAbove(r.second, kRecessiveFallOff);
  if (first_upper != 0) {
    std::tie(r.first_upper_count, r.first_upper_mean, r.first_upper_deviation) =
        ClusterAround(r.first, first_upper);
  }
  std::tie(r.second_lower_count, r.second_lower_mean, r.second_lower_deviation) =
      ClusterAround(r.second, second_lower);
  if (first_lower != first_upper) {
    std::tie(r.first_lower_count, r.first_lower_mean, r.first_lower_deviation) =
        ClusterAround(r.first, first_lower);
  }
  if (second_upper != second_lower) {
    std::tie(r.second_upper_count, r.second_upper_mean, r.second_upper_deviation) =
        ClusterAround(r.second, second_upper);
  }
}

}  // namespace

LevelSnapshot LevelSnapshot::Of(const LevelHistogram& shared) {
  LevelSnapshot snapshot{.samples = shared.samples};
  std::copy(shared.first.begin(), shared.first.end(), snapshot.first.begin());
  std::copy(shared.second.begin(), shared.second.end(), snapshot.second.begin());
  return snapshot;
}

LevelHistResult AnalyseLevels(const LevelSnapshot& before, const LevelSnapshot& now) {
  LevelHistResult result{.samples = now.samples - before.samples};
  std::ranges::transform(now.first, before.first, result.first, std::minus());
  std::ranges::transform(now.second, before.second, result.second, std::minus());
  if (result.samples >= kSamplesNeeded) FindClusters(result);
  return result;
}

}  // namespace norvalib
