#include "firmware/hex_file_format.hpp"
#include "fuzz/input_file.hpp"

using namespace norvalib;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = test::AsFile({data, size});
  CHexFileFormat reader;
  for (const HexOptions& options :
       {HexOptions{}, {.block_size = 64, .pad_end = true}, {.block_size = 100}}) {
    HexSegments segments;
    if (reader.LoadFile(path, segments, options) != HexResult::Ok) continue;
    std::uint64_t end = 0;
    for (const HexSegment& segment : segments) {
      if (segment.End() > kAddressSpace) std::abort();
      if (options.block_size != 0 &&
          (segment.address < end || segment.address % options.block_size)) {
        std::abort();
      }
      end = segment.End();
    }
  }
  return 0;
}
