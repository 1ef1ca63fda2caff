#include "devices/cards/tervalon_v2_eeprom.hpp"

#include "base/wait.hpp"

namespace norvalib::tervalon::v2 {
namespace {

constexpr std::size_t kWindowState = 0x6000;
constexpr std::size_t kWindowOperation = 0x6004;
constexpr std::size_t kWindowAddress = 0x6008;
constexpr std::size_t kWindowLength = 0x600C;
constexpr std::size_t kWindowData = 0x6010;
constexpr std::size_t kPieceSize = 240;

constexpr std::uint32_t kIdle = 16;
constexpr std::uint32_t kRequested = 64;
enum class Operation : std::uint32_t { Write = 0, Read = 1 };

constexpr std::uint32_t kWindowSemaphoreReads = 10;
constexpr Millis kWindowLimit = 100ms;

bool WaitWindowState(const Card& card, std::uint32_t state) {
  bool reached = false;
  const auto look = [&] { reached = card.Memory().Read32(kWindowState) == state; };
  const auto attempt = [&] {
    return card.Holding(TervalonV2Semaphore::MemoryWindow, look, kWindowSemaphoreReads) && reached;
  };
  return WaitUntil(attempt, kWindowLimit);
}

bool SetWindowState(const Card& card, std::uint32_t state) {
  const auto write = [&] { card.Memory().Write32(kWindowState, state); };
  const auto attempt = [&] {
    return card.Holding(TervalonV2Semaphore::MemoryWindow, write, kWindowSemaphoreReads);
  };
  return WaitUntil(attempt, kWindowLimit);
}

// In the window the first of four bytes is the most significant of their word.

void WriteWindowData(const Card& card, Bytes piece) {
  std::array<std::uint8_t, kPieceSize> padded{};
  std::ranges::copy(piece, padded.begin());
  for (std::size_t at = 0; at < piece.size(); at += kWordSize) {
    card.Memory().Write32(kWindowData + at, LoadBig<std::uint32_t>(padded, at));
  }
}

void ReadWindowData(const Card& card, MutableBytes piece) {
  std::array<std::uint8_t, kPieceSize> padded{};
  for (std::size_t at = 0; at < piece.size(); at += kWordSize) {
    StoreBig<std::uint32_t>(padded, at, card.Memory().Read32(kWindowData + at));
  }
  std::copy_n(padded.begin(), piece.size(), piece.begin());
}

/// Blocks until the firmware has carried the operation out.
bool Transfer(const Card& card, Operation operation, std::size_t address, std::size_t length) {
  card.Memory().Write32(kWindowAddress, static_cast<std::uint32_t>(address));
  card.Memory().Write32(kWindowLength, static_cast<std::uint32_t>(length));
  card.Memory().Write32(kWindowOperation, static_cast<std::uint32_t>(operation));
  return SetWindowState(card, kRequested) && WaitWindowState(card, kIdle);
}

}  // namespace

Result ReadEeprom(const Card& card, std::uint32_t address, MutableBytes data) {
  if (!WaitWindowState(card, kIdle)) return ErrGeneral;
  for (std::size_t at = 0; at < data.size(); at += kPieceSize) {
    const MutableBytes piece = data.subspan(at, std::min(kPieceSize, data.size() - at));
    if (!Transfer(card, Operation::Read, address + at, piece.size())) return ErrGeneral;
    ReadWindowData(card, piece);
  }
  return CanOk;
}

Result WriteEeprom(const Card& card, std::uint32_t address, Bytes data) {
  if (!WaitWindowState(card, kIdle)) return ErrGeneral;
  for (std::size_t at = 0; at < data.size(); at += kPieceSize) {
    const Bytes piece = data.subspan(at, std::min(kPieceSize, data.size() - at));
    WriteWindowData(card, piece);
    if (!Transfer(card, Operation::Write, address + at, piece.size())) return ErrGeneral;
  }
  return CanOk;
}

}  // namespace norvalib::tervalon::v2
