#include "firmware/hex_file_format.hpp"

#include <algorithm>
#include <utility>

#include "base/text_file.hpp"
#include "firmware/hex_records.hpp"

namespace norvalib {
namespace {

constexpr std::size_t kLinesToDetect = 5;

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

/// By the first character of the first five lines. A text of fewer lines is binary.
HexFormat FormatOf(std::string_view text) {
  const auto lines = SplitLines(text, kLinesToDetect);
  if (lines.size() < kLinesToDetect) return HexFormat::Binary;
  const auto all_begin_with = [&](char mark) {
    return std::ranges::all_of(lines,
                               [&](std::string_view line) { return line.starts_with(mark); });
  };
  if (all_begin_with(':')) return HexFormat::IntelHex;
  return all_begin_with('S') ? HexFormat::MotorolaS : HexFormat::Binary;
}

}  // namespace

HexFormat DetectFileFormat(const std::string& path) {
  return FormatOf(ReadTextFile(path).value_or(""));
}

// One read of the file serves the detection and the reader.
HexResult CHexFileFormat::LoadFile(const std::string& path, HexSegments& segments,
                                   const HexOptions& options) {
  segments.clear();
  auto bytes = ReadWholeFile(path);
  if (!bytes) return HexResult::CannotOpen;
  CHexFileFormat load(path, segments, options);
  const std::string text = AsText(*bytes);
  const HexFormat format = FormatOf(text);
  if (format == HexFormat::Binary) return load.ReadBinary(std::move(*bytes));
  bytes.reset();
  return load.ReadText(format, SplitLines(text));
}

HexResult CHexFileFormat::ReadBinary(std::vector<std::uint8_t> bytes) {
  segments_.push_back({0, std::move(bytes)});
  return Dump(HexStage::Final) ? HexResult::Ok : HexResult::CannotOpen;
}

HexResult CHexFileFormat::ReadText(HexFormat format, TextLines lines) {
  const auto read = format == HexFormat::IntelHex ? ReadIntelHex : ReadMotorolaS;
  if (const HexResult result = read(lines, segments_); result != HexResult::Ok) {
    segments_.clear();
    return result;
  }
  SortRecords();
  CombineSorted();
  return options_.block_size != 0 ? CombineSegmented() : HexResult::Ok;
}

void CHexFileFormat::SortRecords() {
  Dump(HexStage::Unsorted);
  std::ranges::stable_sort(segments_, {}, &HexSegment::address);
  Dump(HexStage::Sorted);
}

void CHexFileFormat::CombineSorted() {
  JoinWhere(segments_, options_.fill, Touch);
  Dump(HexStage::Combined);
}

HexResult CHexFileFormat::CombineSegmented() {
  if (segments_.size() > 1) {
    if (!JoinWithinBlocks()) return HexResult::BadAddress;
    if (!Dump(HexStage::JoinedInBlocks)) return HexResult::CannotOpen;
  }
  AlignStarts();
  if (!Dump(HexStage::Aligned)) return HexResult::CannotOpen;
  if (!PadEnds()) return HexResult::BadAddress;
  if (!Dump(HexStage::Padded)) return HexResult::CannotOpen;
  JoinWhere(segments_, options_.fill, Touch);
  return Dump(HexStage::Final) ? HexResult::Ok : HexResult::CannotOpen;
}

/// False when two segments overlap.
bool CHexFileFormat::JoinWithinBlocks() {
  bool overlap = false;
  JoinWhere(segments_, options_.fill, [&](const HexSegment& last, const HexSegment& next) {
    overlap |= next.address < last.End();
    return !overlap && next.address < EndOfLastBlock(last);
  });
  return !overlap;
}

void CHexFileFormat::AlignStarts() {
  for (HexSegment& segment : segments_) {
    const std::uint32_t lead = segment.address % options_.block_size;
    segment.data.insert(segment.data.begin(), lead, options_.fill);
    segment.address -= lead;
  }
}

/// False when a block would reach beyond the last address.
bool CHexFileFormat::PadEnds() {
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    const std::uint64_t end = EndOfLastBlock(segments_[i]);
    const bool next_follows = i + 1 < segments_.size() && segments_[i + 1].address == end;
    if (!options_.pad_end && !next_follows) continue;
    if (end > kAddressSpace) return false;
    segments_[i].data.resize(static_cast<std::size_t>(end - segments_[i].address), options_.fill);
  }
  return true;
}

std::uint64_t CHexFileFormat::EndOfLastBlock(const HexSegment& segment) const {
  return (segment.End() + options_.block_size - 1) / options_.block_size * options_.block_size;
}

bool CHexFileFormat::Dump(HexStage stage) const {
  return DumpSegments(segments_, stage, options_.log_flags, path_);
}

}  // namespace norvalib
