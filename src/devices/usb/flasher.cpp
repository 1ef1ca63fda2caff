// The flasher's exchanges with the boot loader.

#include "devices/usb/flasher.hpp"

namespace norvalib::usb {
namespace {

constexpr Millis kWriteLimit = 500ms;
constexpr Millis kAnswerLimit = 1500ms;
constexpr Millis kPingLimit = 1s;
constexpr Millis kPingReadLimit = 100ms;
constexpr Millis kResetTime = 2s;
constexpr Millis kIdentityPause = 10ms;
constexpr int kPingRounds = 10;
constexpr int kReopenAttempts = 5;

}  // namespace

void CFlashDRAVUS::SetDownloadProgress(DownloadState state, std::uint32_t percent) const {
  progress_.ServiceInfoWord[1] = percent;
  progress_.ServiceInfoWord[0] = static_cast<std::uint32_t>(state);
}

void CFlashDRAVUS::PublishShare(std::size_t done, std::size_t total) const {
  SetDownloadProgress(DownloadState::Running, done * 100 / total);
}

/// All zeros when there is no answer.
DravusFlashFrame CFlashDRAVUS::TransferFrame(const DravusFlashFrame& request) const {
  owner_.output64.WriteOrReset(request, kWriteLimit);
  DravusFlashFrame answer{};
  return owner_.input64.ReadOrReset(answer, kAnswerLimit) == UsbStatus::Ok ? answer
                                                                           : DravusFlashFrame{};
}

bool CFlashDRAVUS::PingBootloader() const {
  const Deadline deadline(kPingLimit);
  owner_.output64.WriteOrReset(EncodePing(), kPingLimit);
  do {
    DravusFlashFrame answer{};
    const UsbStatus status = owner_.input64.ReadOrReset(answer, kPingReadLimit);
    if (status == UsbStatus::Ok && IsPingAnswer(answer)) return true;
    if (Classify(status) == StatusClass::DeviceGone) return false;
  } while (!deadline.Passed());
  return false;
}

bool CFlashDRAVUS::IsAreaProgrammed(std::uint8_t area) const {
  for (int round = 0; round < kPingRounds; ++round) {
    if (PingBootloader()) {
      const DravusFlashFrame answer = TransferFrame(EncodeReadArea(area, 0));
      return IsAccepted(answer) &&
             std::ranges::any_of(PieceOf(answer), [](auto byte) { return byte != kErasedByte; });
    }
    if (owner_.application_answers()) return true;
  }
  return false;
}

bool CFlashDRAVUS::ReachBootloader() const {
  if (owner_.reopen_usb_driver()) {
    owner_.reset_into_boot_loader();
    hardware_.Pause(kResetTime);
  }
  for (int attempt = 1; attempt < kReopenAttempts; ++attempt) {
    if (owner_.reopen_usb_driver() && PingBootloader()) return true;
  }
  return false;
}

std::optional<std::string> CFlashDRAVUS::ReadIdentity() const {
  for (int round = 0; round < kPingRounds; ++round) {
    std::string text = IdentityOf(TransferFrame(EncodePing()));
    if (!text.starts_with('<')) text = IdentityOf(TransferFrame(EncodePing()));
    if (text.starts_with('<') || text.starts_with('+')) return text;
    hardware_.Pause(kIdentityPause);
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> CFlashDRAVUS::ReadConfigBlock() const {
  std::vector<std::uint8_t> contents(kAreaTransferSize);
  for (std::size_t offset = 0; offset < contents.size(); offset += kAreaPieceSize) {
    const DravusFlashFrame answer = TransferFrame(EncodeReadArea(kConfigArea, offset));
    if (!IsAccepted(answer)) return std::nullopt;
    std::ranges::copy(PieceOf(answer), &contents[offset]);
  }
  return contents;
}

/// `contents` has kAreaTransferSize bytes, of which the last lie beyond the area.
bool CFlashDRAVUS::WriteArea(std::uint8_t area, Bytes contents, std::size_t& done,
                             std::size_t total) const {
  for (std::size_t offset = 0; offset < contents.size(); offset += kAreaPieceSize) {
    const auto piece = contents.subspan(offset).first<kAreaPieceSize>();
    if (!Accepts(EncodeLoadArea(area, offset, piece))) return false;

    const DravusFlashFrame answer = TransferFrame(EncodeReadArea(area, offset));
    const Bytes stored = piece.first(std::min(kAreaPieceSize, kAreaSize - offset));
    if (!IsAccepted(answer) || !std::ranges::equal(stored, PieceOf(answer).first(stored.size()))) {
      return false;
    }
    done += kAreaPieceSize;
    PublishShare(done, total);
  }
  return Accepts(EncodeEndOfArea(area));
}

/// The pages are whole and lie within the flash.
bool CFlashDRAVUS::WritePages(std::uint32_t address, Bytes pages) const {
  for (std::size_t page = 0; page < pages.size(); page += kPageSize) {
    for (std::size_t offset = 0; offset < kPageSize; offset += kPagePieceSize) {
      const auto piece = pages.subspan(page + offset).first<kPagePieceSize>();
      if (!Accepts(EncodeLoadPage(offset, piece))) return false;
    }
    const auto sector = GetFlashSector(address + page);
    if (!sector || !Accepts(EncodeWritePage(address + page, *sector))) return false;
    PublishShare(page + kPageSize, pages.size());
  }
  return true;
}

}  // namespace norvalib::usb
