#include "firmware/hex_dump.hpp"

#include <array>

#include "base/text.hpp"
#include "base/text_file.hpp"

namespace norvalib {
namespace {

constexpr std::array kSuffixes = {"_Log_Unsorted",
                                  "_Log_Sorted",
                                  "_Log_Combine_Sorted",
                                  "_Log_Combine_Segmented_Step1",
                                  "_Log_Combine_Segmented_Step2",
                                  "_Log_Combine_Segmented_Step3",
                                  "_Log_Combine_Segmented_Step4"};

constexpr std::size_t kBytesPerRow = 32;
constexpr std::size_t kColumnsPerByte = 3;

void WriteAsLine(TextWriter& file, std::size_t index, const HexSegment& record) {
  file.Write(Format("%4zu. %08X, ", index, record.address) + HexBytes(record.data, " ") + '\n');
}

void WriteAsBlock(TextWriter& file, std::size_t index, const HexSegment& segment) {
  file.Write(Format("%4zu. %08X, Bytes: %zu ->\n", index, segment.address, segment.data.size()));
  std::span<const std::uint8_t> rest = segment.data;
  std::size_t skipped = rest.empty() ? 0 : segment.address % kBytesPerRow;
  do {
    const auto row = rest.first(std::min(rest.size(), kBytesPerRow - skipped));
    file.Write(std::string(skipped * kColumnsPerByte, ' ') + HexBytes(row, " ") + '\n');
    rest = rest.subspan(row.size());
    skipped = 0;
  } while (!rest.empty());
}

}  // namespace

bool DumpSegments(const HexSegments& segments, HexStage stage, std::uint8_t log_flags,
                  const std::string& image_path) {
  const auto bit = static_cast<std::size_t>(stage);
  if (!(log_flags >> bit & 1)) return true;
  const std::string name = FileNameOf(image_path);
  TextWriter file(name.substr(0, name.rfind('.')) + kSuffixes[bit] + ".log", File::Mode::Replace);
  const auto write = stage < HexStage::Combined ? WriteAsLine : WriteAsBlock;
  for (std::size_t i = 0; file && i < segments.size(); ++i) write(file, i, segments[i]);
  return static_cast<bool>(file);
}

}  // namespace norvalib
