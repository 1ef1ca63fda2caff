#include "core/filter.hpp"

#include "base/byte_order.hpp"
#include "core/register_emulation.hpp"

namespace norvalib {
namespace {

constexpr std::uint32_t kExtendedBit = 0x80000000;
constexpr std::uint32_t kRemoteBit = 0x40000000;

bool Matches(const RangeFilter& range, const CanMessage& frame) {
  const auto id = static_cast<std::int32_t>(frame.id);
  return range.from <= id && id <= range.to;
}

std::uint32_t IdentifierWord(const CanMessage& frame) {
  const std::uint32_t id =
      IsExtended(frame) ? (frame.id & kMaxExtendedId) | kExtendedBit : frame.id & kMaxStandardId;
  return IsRemote(frame) ? id | kRemoteBit : id;
}

bool Matches(const DataFilter& filter, const CanMessage& frame) {
  if ((IdentifierWord(frame) & filter.id_mask) != filter.id_pattern) return false;
  if (IsRemote(frame) || frame.length == 0 || frame.length > kMaxDataLength) return true;

  const std::uint64_t mask = std::uint64_t{filter.high_mask} << 32 | filter.low_mask;
  const std::uint64_t pattern = std::uint64_t{filter.high_pattern} << 32 | filter.low_pattern;
  const std::uint64_t carried = ~std::uint64_t{0} << 8 * (kMaxDataLength - frame.length);
  return (((LoadBig<std::uint64_t>(frame.data) & mask) ^ pattern) & carried) == 0;
}

/// A frame needs an entry that passes it, and none that blocks it.
template <class List>
bool PassesList(const List& list, const CanMessage& frame) {
  bool passed = false;
  for (std::size_t i = 0, size = list.Size(); i < size; ++i) {
    const auto entry = list[i];
    if (!Matches(entry, frame)) continue;
    if (entry.kind == CanFilterBlock) return false;
    passed |= entry.kind == CanFilterPass;
  }
  return passed;
}

}  // namespace

bool CFilter::MatchAcceptanceCode(const CanMessage& frame) const {
  const std::uint32_t mode = handle_.HwFilterEmu.mode;
  return mode == CanEmuOff || IsEcho(frame) ||
         RegistersAccept(mode, handle_.HwFilterEmu.registers.Load(), frame);
}

bool CFilter::MatchIdFilter(const CanMessage& frame) const {
  switch (handle_.FilterMode) {
    case CanFilterWindow: return MatchWindow(frame.id);
    case CanFilterRanges: return PassesList(handle_.RangeFilterList, frame);
    case CanFilterStandardMap: return MatchStandardMap(frame);
    case CanFilterPatterns: return PassesList(handle_.DataFilterList, frame);
    default: return true;
  }
}

bool CFilter::ReplayFilterAccepts(const CanMessage& frame, Net selector, std::uint32_t tag) const {
  if (ChannelOf(selector) != tag) return false;
  if (IsErrorFrame(frame)) return WantsErrorFrames();
  return MatchAcceptanceCode(frame) && MatchIdFilter(frame);
}

bool CFilter::MatchWindow(std::uint32_t id) const {
  const std::uint32_t position = WindowPosition(id, handle_.IdOffset);
  return position < CanIdWindowSize && (handle_.AllIdsEnabled || handle_.IdEnableMap[position]);
}

bool CFilter::MatchStandardMap(const CanMessage& frame) const {
  return handle_.AllIdsEnabled || IsExtended(frame) || frame.id > kMaxStandardId ||
         handle_.IdEnableMap[frame.id];
}

}  // namespace norvalib
