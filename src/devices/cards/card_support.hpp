#pragma once

#include <array>
#include <string>

#include "base/byte_order.hpp"
#include "base/command_block.hpp"
#include "base/text.hpp"
#include "base/wait.hpp"
#include "platform/hardware.hpp"

// What the drivers of all cards need.

namespace norvalib {

/// The cards with two channels leave their device's third net unused.
inline constexpr Channel kCardChannels = 2;

/// A bit of NetErrorFlags that only cards raise, and whose meaning is their firmware's.
inline constexpr std::uint32_t kControllerEventFlag = 0x10;

inline constexpr std::size_t kWordSize = sizeof(std::uint32_t);

/// Calls `attempt` until it succeeds (true), at most `tries` times, and without any pause.
template <class Attempt>
bool Spin(std::uint32_t tries, Attempt attempt) {
  for (; tries > 0; --tries) {
    if (attempt()) return true;
  }
  return false;
}

/// The input of a driver's control that consists of 32-bit words.
template <class... Words>
constexpr auto ControlWords(Words... words) {
  std::array<std::uint8_t, kWordSize * sizeof...(words)> bytes{};
  std::size_t count = 0;
  (StoreLittle<std::uint32_t>(bytes, kWordSize * count++, words), ...);
  return bytes;
}

inline void SetBits(CardWindow& window, std::size_t offset, std::uint32_t bits) {
  window.Write32(offset, window.Read32(offset) | bits);
}

inline void ClearBits(CardWindow& window, std::size_t offset, std::uint32_t bits) {
  window.Write32(offset, window.Read32(offset) & ~bits);
}

/// Copies the whole words of `bytes`, one 32-bit access for each.
inline void WriteWords(CardWindow& window, std::size_t offset, Bytes bytes) {
  for (std::size_t at = 0; at + kWordSize <= bytes.size(); at += kWordSize) {
    window.Write32(offset + at, LoadLittle<std::uint32_t>(bytes, at));
  }
}

template <std::size_t Size>
std::array<std::uint8_t, Size> ReadWords(CardWindow& window, std::size_t offset) {
  static_assert(Size % kWordSize == 0);
  std::array<std::uint8_t, Size> bytes{};
  for (std::size_t at = 0; at < Size; at += kWordSize) {
    StoreLittle<std::uint32_t>(bytes, at, window.Read32(offset + at));
  }
  return bytes;
}

/// The instruction that reads from the host's copy of a card's information or registers.
inline constexpr std::uint32_t kReadBytesInstruction = 0x53;

/// Its answer: at most eight bytes of `copy`, one in each word from the fifth on.
inline Result AnswerWithBytes(InstructionBlock& block, Bytes copy, std::uint32_t offset,
                              std::uint32_t count) {
  constexpr std::uint32_t kMostBytes = 8;
  constexpr std::size_t kFirstAnswerWord = 4;
  if (count > kMostBytes || offset > copy.size() - count) return ErrGeneral;
  std::ranges::copy(copy.subspan(offset, count), block.begin() + kFirstAnswerWord);
  return CanOk;
}

/// The event that a card's driver sets when the card wants attention.
inline std::string CardEventName(DeviceId device) { return Format("VMK_HW_EVENT%02u", device); }

}  // namespace norvalib
