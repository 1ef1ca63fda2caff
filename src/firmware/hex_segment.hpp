#pragma once

#include <cstdint>
#include <vector>

namespace norvalib {

/// One contiguous piece of a firmware image. It never reaches past address 0xFFFFFFFF.
struct HexSegment {
  std::uint32_t address = 0;
  std::vector<std::uint8_t> data;

  /// The address after the last byte.
  std::uint64_t End() const { return std::uint64_t{address} + data.size(); }

  bool operator==(const HexSegment&) const = default;
};

using HexSegments = std::vector<HexSegment>;

/// The first address that does not fit 32 bits.
inline constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;

enum class HexResult : std::uint32_t {
  Ok = 0,
  CannotOpen = 1,  ///< The file, or a dump file.
  BadAddress = 2,  ///< A faulty address record, an overlap, or an address beyond 32 bits.
  NotIntelLine = 3,
  NotMotorolaLine = 4,
  BadChecksum = 6,  ///< Also a line that is shorter than its count says.
  BadType = 7,
};

struct HexOptions {
  /// Unless it is 0, segments are made to start on multiples of it, and those in one block joined.
  std::uint32_t block_size = 0;
  std::uint8_t fill = 0xFF;
  bool pad_end = false;        ///< Segments are also made to end with their last block.
  std::uint8_t log_flags = 0;  ///< A bit for each HexStage that is dumped to a file.
};

}  // namespace norvalib
