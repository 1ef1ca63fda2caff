#include "devices/usb/flash_protocol.hpp"

namespace norvalib::usb {
namespace {

constexpr std::size_t kPayloadOffset = 16;
constexpr std::uint8_t kAreaPieceWords = kAreaPieceSize / 2;

struct SectorRun {
  std::uint8_t first, count;
  std::uint32_t address, size;
};
constexpr SectorRun kSectors[] = {
    {0, 8, 0x00000, 0x1000}, {8, 14, 0x08000, 0x8000}, {22, 5, 0x78000, 0x1000}};

DravusFlashFrame EncodeAreaFrame(std::uint8_t command, std::uint8_t area, std::uint16_t offset) {
  DravusFlashFrame frame = {command, 0, command, area, kAreaPieceWords};
  StoreBig<std::uint16_t>(frame, 6, offset);
  return frame;
}

DravusFlashFrame WithWords(DravusFlashFrame frame, std::uint32_t first, std::uint32_t second) {
  StoreBig<std::uint32_t>(frame, 4, first);
  StoreBig<std::uint32_t>(frame, 8, second);
  return frame;
}

}  // namespace

std::optional<std::uint8_t> GetFlashSector(std::uint64_t address) {
  for (const SectorRun& run : kSectors) {
    const std::uint64_t position = (address - run.address) / run.size;
    if (position < run.count) return run.first + position;
  }
  return std::nullopt;
}

DravusFlashFrame EncodePing() { return {0xFF, 0, 'A'}; }
DravusFlashFrame EncodeAttention() { return {'@', 0, '@'}; }

DravusFlashFrame EncodeErase(std::uint8_t first_sector, std::uint8_t last_sector) {
  return WithWords({0xFF, 0, 'p'}, first_sector, last_sector);
}

DravusFlashFrame EncodeLoadArea(std::uint8_t area, std::uint16_t offset,
                                std::span<const std::uint8_t, kAreaPieceSize> piece) {
  DravusFlashFrame frame = EncodeAreaFrame('q', area, offset);
  std::ranges::copy(piece, &frame[kPayloadOffset]);
  return frame;
}

DravusFlashFrame EncodeReadArea(std::uint8_t area, std::uint16_t offset) {
  constexpr std::uint16_t kReadMark = 0x8000;
  return EncodeAreaFrame('r', area, offset | kReadMark);
}

DravusFlashFrame EncodeEndOfArea(std::uint8_t area) { return {'t', 0, 't', area}; }

DravusFlashFrame EncodeLoadPage(std::uint16_t offset,
                                std::span<const std::uint8_t, kPagePieceSize> piece) {
  DravusFlashFrame frame = {'q', 0, 'q', 0, 0, kPagePieceSize};
  StoreBig<std::uint16_t>(frame, 3, offset);
  std::ranges::copy(piece, &frame[6]);
  return frame;
}

DravusFlashFrame EncodeWritePage(std::uint32_t address, std::uint8_t sector) {
  return WithWords({'w', 0, 'w'}, address, sector);
}

bool IsAccepted(const DravusFlashFrame& answer) { return answer[0] == 0xFF; }

bool IsPingAnswer(const DravusFlashFrame& answer) {
  const std::string text = IdentityOf(answer);
  return answer[0] == '@' &&
         (text.starts_with("<<") || text.starts_with("++") || text.starts_with("**"));
}

std::string IdentityOf(const DravusFlashFrame& ping_answer) {
  const Bytes text = PieceOf(ping_answer);
  return {text.begin(), std::ranges::find(text, 0)};
}

std::span<const std::uint8_t, kAreaPieceSize> PieceOf(const DravusFlashFrame& read_answer) {
  return std::span(read_answer).subspan<kPayloadOffset>();
}

std::optional<std::uint8_t> FindConfigVersion(Bytes area) {
  constexpr std::size_t kVersionOffset = 33;
  for (; area.size() > kVersionOffset; area = area.subspan(1)) {
    if (area[0] == 'V' && area[5] == 'M' && area[10] == 'K' && area[15] == '0' && area[23] == '.') {
      return area[kVersionOffset];
    }
  }
  return std::nullopt;
}

}  // namespace norvalib::usb
