#include "firmware/hex_file_format.hpp"

#include <algorithm>

#include "base/text_file.hpp"

namespace norvalib {
namespace {

constexpr std::size_t kLinesToDetect = 5;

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

/// Runs the read operation of the reader, made first if need be, and hands out its segments.
template <class Reader>
HexResult Load(std::unique_ptr<Reader>& reader,
               HexResult (Reader::*read)(const FirmwareFile&, const HexOptions&),
               const FirmwareFile& file, HexSegments& segments, const HexOptions& options) {
  if (!reader) reader = std::make_unique<Reader>();
  const HexResult result = (*reader.*read)(file, options);
  segments = reader->GetSegments();
  return result;
}

}  // namespace

HexFormat DetectFileFormat(const std::string& path) {
  return FormatOf(ReadTextFile(path).value_or(""));
}

// One read of the file serves the detection and the reader.
HexResult CHexFileFormat::LoadFile(const std::string& path, HexSegments& segments,
                                   const HexOptions& options) {
  const FirmwareFile file(path);
  format_ = FormatOf(file.text);
  switch (format_) {
    case HexFormat::IntelHex:
      return Load(intel_, &CIntelHex::ReadIntelHex, file, segments, options);
    case HexFormat::MotorolaS:
      return Load(motorola_, &CMotorolaS::ReadMotorolaS, file, segments, options);
    case HexFormat::Binary: break;
  }
  return Load(binary_, &CBinFile::ReadBinary, file, segments, options);
}

}  // namespace norvalib
