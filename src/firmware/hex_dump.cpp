#include "firmware/hex_lib.hpp"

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

// The records before they are combined are shown one a line, the segments after it in rows.
bool CHexLib::DumpSegments(const std::string& path, HexStage stage) const {
  const std::string name = FileNameOf(path);
  const auto at = static_cast<std::size_t>(stage);
  TextWriter file(name.substr(0, name.rfind('.')) + kSuffixes[at] + ".log", File::Mode::Replace);
  const bool is_raw = stage < HexStage::Combined;
  const HexSegments& list = is_raw ? raw_ : merged_;
  const auto write = is_raw ? WriteAsLine : WriteAsBlock;
  for (std::size_t i = 0; file && i < list.size(); ++i) write(file, i, list[i]);
  return static_cast<bool>(file);
}

}  // namespace norvalib
