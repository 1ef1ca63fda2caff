// The counters and dumps of nets 0 and 1.

#include <cstring>

#include "api/call.hpp"
#include "base/text_file.hpp"
#include "platform/system.hpp"

using namespace norvalib;

namespace {

// The words of canGetDllInfo.
struct WordRange {
  std::size_t first, last;
};
constexpr WordRange kDebugCounterWords[] = {{0, 2057}, {35338, 36873}, {39949, 39954}};
constexpr std::size_t kFrameCountersWord = 2058;
constexpr std::size_t kNamesWord = 2570;
constexpr std::size_t kHandleValuesWord = 36874;
constexpr std::size_t kHandleNetsWord = 37386;
constexpr std::size_t kOwnersWord = 37898;
constexpr std::size_t kNetCountWord = 39948;
constexpr std::size_t kOpenHandlesWord = 39955;

/// The word of canGetCounter that is left as the caller set it.
constexpr std::size_t kCallersWord = 6;

void DescribeHandles(Section& section, std::uint32_t* info) {
  std::array<char, 256> name;
  info[kOpenHandlesWord] = 0;
  for (Slot slot = 0; slot < kSlotCount; ++slot) {
    StoreText(name, section.OfSlot(slot).HandleAppName.Load());
    std::memcpy(&info[kNamesWord + slot * sizeof name / sizeof *info], name.data(), sizeof name);
    info[kHandleValuesWord + slot] = section.Handles.HandleValue[slot];
    info[kHandleNetsWord + slot] = section.Handles.HandleNet[slot] & ~kNetOpenMark;
    info[kOpenHandlesWord] += info[kHandleValuesWord + slot] != 0;
  }
}

void FillLegacyDllInfo(Section& section, std::uint32_t* info) {
  for (const auto [first, last] : kDebugCounterWords) {
    std::copy_n(&section.DebugCounters[first], last + 1 - first, &info[first]);
  }
  std::copy_n(section.OfDevice(0).FrameCounters.begin(), CanLegacyCounterWords,
              &info[kFrameCountersWord]);
  DescribeHandles(section, info);
  for (Net net = 0; net < kTracedNets; ++net) {
    info[kOwnersWord + net] = section.OfNet(net).NetOwnerSlot;
  }
  info[kNetCountWord] = kTracedNets;
}

template <class Fill>
Result FromFirstDevice(Call call, const void* out, Fill fill) {
  return call.OnSection(ErrNetNotInitialised, [&](Section& section) {
    if (!out) return ErrInvalidParameter;
    if (!section.OfNet(0).NetOnline) return ErrNetNotInitialised;
    fill(section);
    return CanOk;
  });
}

void DumpTrace(Section& section, Net net) {
  TextWriter file(Format("txdata%05u.txt", net), File::Mode::Replace);
  const std::uint32_t end = section.PciTrace.write_index[net];
  for (std::uint32_t line = 1; file && line < PciTraceArea::kRecords; ++line) {
    const auto record = section.PciTrace.records[net][(end - line) % PciTraceArea::kRecords].Load();
    const std::size_t length = std::min<std::size_t>(record.length_and_flags & 0xF, kMaxDataLength);
    file.Write(Format("%05u %08d %4X %2X  sptr: %04x lptr: %04x ", line,
                      static_cast<std::int32_t>(record.time), record.id, record.length_and_flags,
                      record.first_pointer, record.second_pointer));
    file.Write(HexBytes(std::span(record.data).first(length), " ") + '\n');
  }
}

void DumpImage(Section& section, Net net) {
  constexpr std::uint32_t kWordsPerLine = 8;
  TextWriter file(Format("txdpram%02u.txt", net), File::Mode::Replace);
  const DpramImage& image = section.DpramImageArea[net];
  for (std::uint32_t first = 0; file && first < image.size(); first += kWordsPerLine) {
    file.Write(Format("%04zX: ", first * sizeof image[0]));
    for (const SharedWord& word : std::span(image).subspan(first, kWordsPerLine)) {
      file.Write(Format("%08X ", word.load()));
    }
    file.Write("\n");
  }
}

void Dump(std::int32_t net, void (*dump)(Section&, Net)) {
  Call::Unrecorded().WithoutAttaching().OnSection(CanOk, [&](Section& section) {
    if (static_cast<Net>(net) < kTracedNets) dump(section, static_cast<Net>(net));
    return CanOk;
  });
}

}  // namespace

NORVALIB_API canGetCounter(uint32_t counters[CanLegacyCounterWords]) {
  return FromFirstDevice(Call(__func__), counters, [&](Section& section) {
    for (std::size_t word = 0; word < CanLegacyCounterWords; ++word) {
      if (word != kCallersWord) counters[word] = section.OfDevice(0).FrameCounters[word];
    }
  });
}

NORVALIB_API canGetDllInfo(uint32_t info[CanDllInfoWords], uint32_t) {
  return FromFirstDevice(Call(__func__), info,
                         [&](Section& section) { FillLegacyDllInfo(section, info); });
}

NORVALIB_EXPORT void NORVALIB_CALL WriteRxBufferInFile(int32_t net) {
  ShowMessage("daten ins file schreiben");
  Dump(net, DumpTrace);
}

NORVALIB_EXPORT void NORVALIB_CALL WriteDpRamInFile(int32_t net) { Dump(net, DumpImage); }
