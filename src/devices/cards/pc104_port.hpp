#pragma once

#include <mutex>

#include "devices/cards/pc104_protocol.hpp"

namespace norvalib::pc104 {

/// One for both cards. Held for a reset, an identification and the driver's sync read.
std::mutex& Pc104WindowLock();

/// The three ports of a card. The caller sees to it that one thread reads and one writes at a time.
class Port {
 public:
  Port(Hardware& machine, std::unique_ptr<CardWindow> window)
      : machine_(machine), window_(std::move(window)) {}

  bool HasData() const { return (Status() & kStatusHasData) == kStatusHasData; }
  bool AcceptsWords() const { return (Status() & kStatusAccepts) == kStatusAccepts; }
  /// A card that is gone reads all ones, and so seems to have overflowed.
  bool HasOverflowed() const {
    const std::uint16_t status = Status();
    return status & kStatusOverflow && status != kFloatingWord;
  }

  bool AcceptsFrames(Channel channel) const {
    return (Status() & (kStatusAccepts | kStatusChannelBusy[channel])) == kStatusAccepts;
  }

  void Write(std::span<const std::uint16_t> words) const;
  std::uint16_t ReadWord() const { return window_->Read16(kReadPort); }

  /// Spins briefly for each word, and reads it even if it has not come.
  Pc104Frame ReadFrame() const;

  /// Empties the read port. False when the data do not end.
  bool DiscardInput() const;

  /// These give the firmware's version, or nothing when the card does not identify itself. They
  /// block for it, and take Pc104WindowLock.
  std::optional<std::uint32_t> ResetAndIdentify() const;
  std::optional<std::uint32_t> AskForIdent() const;
  std::optional<std::uint32_t> SwitchProgram(std::span<const std::uint16_t> command) const;

 private:
  std::uint16_t Status() const { return window_->Read16(kStatusPort); }
  std::optional<std::uint32_t> ReadCardIdent(Millis limit) const;

  Hardware& machine_;
  const std::unique_ptr<CardWindow> window_;
};

}  // namespace norvalib::pc104
