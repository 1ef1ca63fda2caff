#include "firmware/hex_lib.hpp"

#include <algorithm>
#include <utility>

#include "base/text_file.hpp"

namespace norvalib {
namespace {

/// Appends each segment to the one before it, with `fill` in the gap, where `joins` says so.
template <class Joins>
void JoinWhere(HexSegments& segments, std::uint8_t fill, Joins joins) {
  for (HexSegment& next : std::exchange(segments, {})) {
    if (segments.empty() || !joins(segments.back(), next)) {
      segments.push_back(std::move(next));
      continue;
    }
    HexSegment& last = segments.back();
    last.data.resize(next.address - last.address, fill);
    last.data.insert(last.data.end(), next.data.begin(), next.data.end());
  }
}

bool Touch(const HexSegment& left, const HexSegment& right) { return left.End() == right.address; }

/// Segments that touch leave no gap to fill.
void JoinTouching(HexSegments& segments) { JoinWhere(segments, 0, Touch); }

std::uint64_t EndOfLastBlock(const HexSegment& segment, std::uint32_t block_size) {
  return (segment.End() + block_size - 1) / block_size * block_size;
}

}  // namespace

FirmwareFile::FirmwareFile(const std::string& file_path) : path(file_path) {
  auto read = ReadWholeFile(path);
  is_read = read.has_value();
  if (!is_read) return;
  bytes = std::move(*read);
  text = AsText(bytes);
}

HexResult CHexLib::MergeRecords(const std::string& path, const HexOptions& options) {
  SortRecords(options.log_flags, path);
  CombineSorted(options.log_flags, path);
  return options.block_size != 0 ? CombineSegmented(options, path) : HexResult::Ok;
}

// Even when the first dump fails the records are sorted: every user of the list relies on its
// order.
bool CHexLib::SortRecords(std::uint8_t log_flags, const std::string& path) {
  const bool unsorted_dumped = DumpIfAsked(log_flags, path, HexStage::Unsorted);
  std::ranges::stable_sort(raw_, {}, &HexSegment::address);
  return DumpIfAsked(log_flags, path, HexStage::Sorted) && unsorted_dumped;
}

bool CHexLib::CombineSorted(std::uint8_t log_flags, const std::string& path) {
  merged_ = raw_;
  JoinTouching(merged_);
  return DumpIfAsked(log_flags, path, HexStage::Combined);
}

HexResult CHexLib::CombineSegmented(const HexOptions& options, const std::string& path) {
  const auto dumped = [&](HexStage stage) { return DumpIfAsked(options.log_flags, path, stage); };
  if (merged_.size() > 1) {
    if (!JoinWithinBlocks(options.block_size, options.fill)) return HexResult::BadAddress;
    if (!dumped(HexStage::JoinedInBlocks)) return HexResult::CannotOpen;
  }
  AlignStarts(options.block_size, options.fill);
  if (!dumped(HexStage::Aligned)) return HexResult::CannotOpen;
  if (!PadEnds(options)) return HexResult::BadAddress;
  if (!dumped(HexStage::Padded)) return HexResult::CannotOpen;
  JoinTouching(merged_);
  return dumped(HexStage::Final) ? HexResult::Ok : HexResult::CannotOpen;
}

/// False when two segments overlap; the joins up to there stay.
bool CHexLib::JoinWithinBlocks(std::uint32_t block_size, std::uint8_t fill) {
  bool overlap = false;
  JoinWhere(merged_, fill, [&](const HexSegment& last, const HexSegment& next) {
    overlap |= next.address < last.End();
    return !overlap && next.address < EndOfLastBlock(last, block_size);
  });
  return !overlap;
}

void CHexLib::AlignStarts(std::uint32_t block_size, std::uint8_t fill) {
  for (HexSegment& segment : merged_) {
    const std::uint32_t lead = segment.address % block_size;
    segment.data.insert(segment.data.begin(), lead, fill);
    segment.address -= lead;
  }
}

/// False when a block would reach beyond the last address.
bool CHexLib::PadEnds(const HexOptions& options) {
  for (std::size_t i = 0; i < merged_.size(); ++i) {
    const std::uint64_t end = EndOfLastBlock(merged_[i], options.block_size);
    const bool next_follows = i + 1 < merged_.size() && merged_[i + 1].address == end;
    if (!options.pad_end && !next_follows) continue;
    if (end > kAddressSpace) return false;
    merged_[i].data.resize(static_cast<std::size_t>(end - merged_[i].address), options.fill);
  }
  return true;
}

bool CHexLib::DumpIfAsked(std::uint8_t log_flags, const std::string& path, HexStage stage) const {
  return !(log_flags >> static_cast<int>(stage) & 1) || DumpSegments(path, stage);
}

}  // namespace norvalib
