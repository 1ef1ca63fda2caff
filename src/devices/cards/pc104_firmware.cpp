#include "devices/cards/pc104_firmware.hpp"

#include "base/wait.hpp"

namespace norvalib::pc104 {
namespace {

constexpr std::string_view kMagic = "VmK_FW\r\n";

// The header that follows the name. Its fields are big-endian.
constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kFormatAt = 0;
constexpr std::size_t kImageOffsetAt = 2;
constexpr std::size_t kKindAt = 4;
constexpr std::size_t kLongLimitAt = 8;
constexpr std::size_t kShortLimitAt = 16;
constexpr std::size_t kReservedAt = 25;
constexpr std::size_t kImageLengthAt = 26;
constexpr std::uint16_t kFormat = 0x0100;
constexpr std::uint16_t kKind = 5;

/// Four words, the unit in which the loader takes commands and data.
using Piece = std::array<std::uint16_t, 4>;

constexpr Pc104Frame kLeaveApplicationCommand = {0xCC00};
constexpr std::uint16_t kStartCommand = 0xCC00;
constexpr Piece kEndCommand = {0xCD00};
constexpr std::size_t kProgramAt = 4;
constexpr std::uint16_t kAccepted = 0x0100;

constexpr std::uint32_t kUpdatedVersion = 0x0100;
constexpr std::uint32_t kAttempts = 3;
constexpr Millis kTransferLimit = 50s;
constexpr Millis kAnswerWordLimit = 250ms;
constexpr Millis kStep = 10ms;

bool IsForThisCard(Bytes header) {
  return LoadBig<std::uint16_t>(header, kFormatAt) == kFormat &&
         LoadBig<std::uint16_t>(header, kKindAt) == kKind &&
         LoadBig<std::uint32_t>(header, kLongLimitAt) == 0 &&
         LoadBig<std::uint16_t>(header, kShortLimitAt) == 0 && header[kReservedAt] == 0 &&
         LoadBig<std::uint32_t>(header, kImageLengthAt) == FirmwareImage::extent;
}

constexpr bool IsLoader(std::uint32_t version) { return version >> 8 == 0; }

/// Gives the sum of the program's words; nothing when the card stops taking them.
std::optional<std::uint16_t> SendImage(const Port& port, FirmwareImage image) {
  port.Write(Piece{kStartCommand, LoadBig<std::uint16_t>(image), LoadBig<std::uint16_t>(image, 2)});
  const Deadline deadline(kTransferLimit);
  std::uint16_t sum = 0;
  for (std::size_t at = kProgramAt; at < image.size();) {
    if (!WaitUntil([&] { return port.AcceptsWords(); }, deadline.Remaining(), kStep)) return {};
    Piece piece{};
    for (std::uint16_t& word : piece) {
      word = LoadBig<std::uint16_t>(image, at);
      at += sizeof word;
      sum += word;
    }
    port.Write(piece);
  }
  return sum;
}

bool CardConfirms(const Port& port, std::uint16_t sum) {
  Pc104Frame answer{};
  for (std::uint16_t& word : answer) {
    if (!WaitUntil([&] { return port.HasData(); }, kAnswerWordLimit, kStep)) return false;
    word = port.ReadWord();
  }
  return IdentifierOf(answer) == kDownloadAnswerEvent && answer[3] == kAccepted && answer[5] == sum;
}

bool TryDownload(const Port& port, FirmwareImage image) {
  const auto version = port.ResetAndIdentify();
  if (!version) return false;
  if (*version == kUpdatedVersion) return true;
  if (!IsLoader(*version)) port.SwitchProgram(kLeaveApplicationCommand);
  if (!port.DiscardInput()) return false;
  const auto sum = SendImage(port, image);
  return sum && CardConfirms(port, *sum) && port.SwitchProgram(kEndCommand);
}

}  // namespace

std::optional<FirmwareImage> ParseFirmwareHeader(Bytes file) {
  if (file.size() < kMagic.size() || !std::equal(kMagic.begin(), kMagic.end(), file.begin())) {
    return std::nullopt;
  }
  const Bytes rest = file.subspan(kMagic.size());
  const std::size_t name_size = std::ranges::find(rest, 0) - rest.begin() + 1;
  if (name_size % 2 != 0 || name_size + kHeaderSize > rest.size()) return std::nullopt;

  const Bytes header = rest.subspan(name_size, kHeaderSize);
  const std::size_t offset = LoadBig<std::uint16_t>(header, kImageOffsetAt);
  if (!IsForThisCard(header) || offset + FirmwareImage::extent > file.size()) return std::nullopt;
  return file.subspan(offset).first<FirmwareImage::extent>();
}

Result DownloadFirmware(const Port& port, FirmwareImage image) {
  return Spin(kAttempts, [&] { return TryDownload(port, image); }) ? CanOk : ErrGeneral;
}

}  // namespace norvalib::pc104
