// The two update procedures. Neither erases anything before it has an image that it can write.

#include "devices/usb/flasher.hpp"
#include "firmware/hex_file_format.hpp"
#include "platform/file.hpp"

namespace norvalib::usb {
namespace {

/// Records from this version on come from a file; older ones hold data of the device's own.
constexpr std::uint8_t kFirstReplaceableConfig = '9';

/// An image that is linked for RAM belongs behind the boot loader.
constexpr std::uint32_t kRamAddress = 0x40000000;
constexpr std::uint32_t kApplicationAddress = 0x2000;

constexpr int kAttentionFrames = 4;
constexpr Millis kSettleTime = 10s;

bool Contains(const std::string& text, const char* part) { return text.find(part) != text.npos; }

/// Sorted by address. None when the file is no image.
HexSegments LoadSegments(CHexFileFormat& reader, const std::string& file) {
  HexSegments segments;
  if (reader.LoadFile(file, segments) != HexResult::Ok) return {};
  std::erase_if(segments, [](const HexSegment& segment) { return segment.data.empty(); });
  return segments;
}

HexSegments LoadSegments(const std::string& file) {
  CHexFileFormat reader;
  return LoadSegments(reader, file);
}

}  // namespace

std::optional<HexSegment> CFlashDRAVUS::LoadApplicationPages(const std::string& file,
                                                             std::string& refusal) {
  CHexFileFormat reader;
  const HexSegments segments = LoadSegments(reader, file);
  if (reader.Format() != HexFormat::IntelHex) {
    refusal = "it is no Intel HEX file";
    return std::nullopt;
  }
  if (segments.empty()) {
    refusal = "it cannot be read, or holds no data";
    return std::nullopt;
  }
  const std::uint32_t start = segments.front().address;
  const std::uint64_t end = std::ranges::max_element(segments, {}, &HexSegment::End)->End();
  const std::uint64_t length = (end - start + kPageSize - 1) / kPageSize * kPageSize;

  HexSegment pages{start == kRamAddress ? kApplicationAddress : start};
  if (pages.address < kApplicationAddress) {
    refusal = "it has data below the application's address, in the boot loader";
    return std::nullopt;
  }
  if (!GetFlashSector(pages.address + length - 1)) {
    refusal = "it has data outside the sectors of the flash";
    return std::nullopt;
  }
  pages.data.resize(length, kErasedByte);
  for (const HexSegment& segment : segments) {
    std::ranges::copy(segment.data, &pages.data[segment.address - start]);
  }
  return pages;
}

FlashResult CFlashDRAVUS::UpdateFirmware(const AreaFiles& files, bool forced) const {
  return Publishing(files.image, [&] { return RunAreaUpdate(files, forced); });
}

FlashResult CFlashDRAVUS::DownloadHexImage(const std::string& file, Millis restart_delay) const {
  return Publishing(file, [&] { return RunPageDownload(file, restart_delay); });
}

FlashResult CFlashDRAVUS::Publishing(const std::string& file,
                                     const std::function<FlashResult()>& update) const {
  SetDownloadProgress(DownloadState::Running, 0);
  const bool exists = static_cast<bool>(File::Open(file, File::Mode::Read));
  const FlashResult result = exists ? update() : FlashResult::CannotOpenFile;
  SetDownloadProgress(DownloadState::Idle, 0);
  return result;
}

/// Only segments that start at an area's address count. Empty when the file is no image.
std::optional<CFlashDRAVUS::AreaImage> CFlashDRAVUS::LoadAreas(const std::string& file) {
  const HexSegments segments = LoadSegments(file);
  if (segments.empty()) return std::nullopt;
  AreaImage image;
  for (const HexSegment& segment : segments) {
    const std::uint32_t offset = segment.address - kFirstAreaAddress;
    if (offset % kAreaSize != 0) continue;
    // The reader joins a full area with the one that follows it.
    Bytes rest = segment.data;
    for (std::size_t area = offset / kAreaSize; area < kAreaCount && !rest.empty(); ++area) {
      const Bytes part = rest.size() > kAreaTransferSize ? rest.first(kAreaSize) : rest;
      image[area].assign(part.begin(), part.end());
      rest = rest.subspan(part.size());
    }
  }
  return image;
}

FlashResult CFlashDRAVUS::RunAreaUpdate(const AreaFiles& files, bool forced) const {
  const auto identity = ReachBootloader() ? ReadIdentity() : std::nullopt;
  if (!identity) return FlashResult::NoAnswer;
  if (Contains(*identity, "SFV01.03")) return FlashResult::LevelRefused;

  auto image = LoadAreas(files.image);
  if (!image || *image == AreaImage{}) return FlashResult::BadImage;
  const FlashResult chosen = ChooseConfiguration(files, forced, *identity, (*image)[kConfigArea]);
  return chosen == FlashResult::Ok ? WriteAreas(*image) : chosen;
}

FlashResult CFlashDRAVUS::ChooseConfiguration(const AreaFiles& files, bool forced,
                                              const std::string& identity,
                                              std::vector<std::uint8_t>& area) const {
  const auto take_from = [&](const std::string& file) {
    if (file.empty()) return FlashResult::Ok;
    const auto other = LoadAreas(file);
    if (other) area = (*other)[kConfigArea];
    return other ? FlashResult::Ok : FlashResult::BadImage;
  };
  if (Contains(identity, "HWV12.")) {
    return forced ? take_from(files.new_configuration) : FlashResult::Ok;
  }
  if (Contains(identity, "SFV01.10")) return take_from(files.new_configuration);

  // Going on without the record would erase it for good.
  const auto own = ReadConfigBlock();
  if (!own) return FlashResult::NoAnswer;
  const auto version = FindConfigVersion(*own);
  if (!version || *version >= kFirstReplaceableConfig) return take_from(files.old_configuration);
  area.assign(own->begin(), own->begin() + kAreaSize);
  return FlashResult::Ok;
}

FlashResult CFlashDRAVUS::WriteAreas(AreaImage& image) const {
  const std::size_t total =
      kAreaTransferSize * std::ranges::count_if(image, [](auto& area) { return !area.empty(); });
  if (total == 0) return FlashResult::BadImage;
  if (!Accepts(EncodeErase(0, 0))) return FlashResult::EraseRefused;

  std::size_t done = 0;
  for (std::uint8_t area = 0; area < kAreaCount; ++area) {
    if (image[area].empty()) continue;
    image[area].resize(kAreaTransferSize, kErasedByte);
    if (!WriteArea(area, image[area], done, total)) return FlashResult::WriteFailed;
  }
  return FlashResult::Ok;
}

FlashResult CFlashDRAVUS::RunPageDownload(const std::string& file, Millis restart_delay) const {
  TransferFrame(EncodeAttention());
  if (!owner_.reopen_usb_driver()) return FlashResult::NoAnswer;
  for (int i = 0; i < kAttentionFrames; ++i) TransferFrame(EncodeAttention());

  std::string refusal;
  const auto pages = LoadApplicationPages(file, refusal);
  const auto first = pages ? GetFlashSector(pages->address) : std::nullopt;
  const auto last = pages ? GetFlashSector(pages->End() - 1) : std::nullopt;
  if (!first || !last) return FlashResult::BadImage;
  if (!Accepts(EncodeErase(*first, *last))) return FlashResult::EraseRefused;
  if (!WritePages(pages->address, pages->data)) return FlashResult::WriteFailed;
  TransferFrame(EncodeEndOfArea(0));

  PauseWithProgress(restart_delay);
  owner_.reopen_usb_driver();
  PauseWithProgress(kSettleTime);
  return FlashResult::Ok;
}

void CFlashDRAVUS::PauseWithProgress(Millis duration) const {
  constexpr std::size_t kSteps = 100;
  for (std::size_t step = 1; step <= kSteps; ++step) {
    hardware_.Pause(duration / kSteps);
    PublishShare(step, kSteps);
  }
}

}  // namespace norvalib::usb
