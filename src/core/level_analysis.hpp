#pragma once

#include "base/section_nets.hpp"

namespace norvalib {

static_assert(sizeof(LevelHistResult) == 496 &&
              offsetof(LevelHistResult, first_upper_mean) == 408 &&
              offsetof(LevelHistResult, second_upper_deviation) == 488);

/// A net's level histograms at one moment.
struct LevelSnapshot {
  static LevelSnapshot Of(const LevelHistogram& shared);

  std::uint32_t samples = 0;
  std::array<std::uint32_t, CanLevelBins> first{}, second{};
};

/// The samples taken between two snapshots and, from 100 on, the clusters around their peaks.
LevelHistResult AnalyseLevels(const LevelSnapshot& before, const LevelSnapshot& now);

}  // namespace norvalib
