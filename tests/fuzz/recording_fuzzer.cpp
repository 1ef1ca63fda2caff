#include "core/binary_log.hpp"
#include "fuzz/input_file.hpp"
#include "platform/encoding.hpp"

using namespace norvalib;

namespace {

/// One filter of each list, the same for every input.
HandleData& Filtered() {
  static HandleData handle;
  if (handle.RangeFilterList.Empty()) {
    handle.RangeFilterList.Append({0, 0x400, CanFilterPass});
    handle.DataFilterList.Append({.high_mask = 0xFF, .kind = CanFilterPass});
  }
  return handle;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::u16string path = ToUtf16(test::AsFile({data, size}));
  HandleData& handle = Filtered();

  for (std::uint32_t mode = 0; mode <= CanFilterNone; ++mode) {
    handle.FilterMode = mode;
    handle.HwFilterEmu.mode = size % 2 ? mode : 0;
    CBinaryLog log;
    CBinaryLog::Summary summary{};
    if (log.OpenForReplay(path, mode, summary) != CanOk) break;
    ToNarrow(ToUtf16(ToWide(log.GetComment())));

    std::array<CanMessage, 7> frames;
    std::uint32_t kept = 0;
    for (std::uint32_t count = 0; log.ReadRecords(frames, count, CFilter(handle), mode) == CanOk;) {
      kept += count;
    }
    if (kept > summary.record_count) std::abort();
  }
  return 0;
}
