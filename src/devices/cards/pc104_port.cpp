#include "devices/cards/pc104_port.hpp"

#include "base/wait.hpp"

namespace norvalib::pc104 {
namespace {

constexpr std::uint32_t kStatusReads = 10'000;
constexpr Millis kResetPause = 300ms;
constexpr Millis kSwitchPause = 20ms;
constexpr Millis kBootLimit = 2s;
constexpr Millis kAnswerLimit = 100ms;
constexpr Millis kIdentStep = 10ms;

}  // namespace

std::mutex& Pc104WindowLock() {
  // Never destroyed, since a card's threads run until the process ends.
  static auto* const lock = new std::mutex;
  return *lock;
}

void Port::Write(std::span<const std::uint16_t> words) const {
  for (const std::uint16_t word : words) window_->Write16(kWritePort, word);
}

Pc104Frame Port::ReadFrame() const {
  Pc104Frame words{};
  for (std::uint16_t& word : words) {
    Spin(kStatusReads, [&] { return HasData(); });
    word = ReadWord();
  }
  return words;
}

bool Port::DiscardInput() const {
  return Spin(kStatusReads, [&] {
    if (!HasData()) return true;
    ReadWord();
    return false;
  });
}

std::optional<std::uint32_t> Port::ResetAndIdentify() const {
  const std::lock_guard lock(Pc104WindowLock());
  for (const std::size_t port : kResetPorts) window_->Write16(port, 0);
  machine_.Pause(kResetPause);
  return ReadCardIdent(kBootLimit);
}

std::optional<std::uint32_t> Port::AskForIdent() const {
  const std::lock_guard lock(Pc104WindowLock());
  DiscardInput();
  Write(kIdentifyCommand);
  return ReadCardIdent(kAnswerLimit);
}

std::optional<std::uint32_t> Port::SwitchProgram(std::span<const std::uint16_t> command) const {
  const std::lock_guard lock(Pc104WindowLock());
  Write(command);
  machine_.Pause(kSwitchPause);
  return ReadCardIdent(kBootLimit);
}

std::optional<std::uint32_t> Port::ReadCardIdent(Millis limit) const {
  if (!WaitUntil([&] { return HasData(); }, limit, kIdentStep)) return std::nullopt;
  for (std::size_t at = 0; at < kSignature.size(); at += 2) {
    if (!HasData() || ReadWord() != (kSignature[at] | kSignature[at + 1] << 8)) return std::nullopt;
  }
  const std::uint16_t major = ReadWord();
  const std::uint16_t minor = ReadWord();
  if (ReadWord() != 0) return std::nullopt;
  return VersionOf(major, minor);
}

}  // namespace norvalib::pc104
