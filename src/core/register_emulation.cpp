#include "core/register_emulation.hpp"

// Each mode lays the identifier out as the emulated controller does, first bit on top. The shifts
// and masks are those layouts; applications' register values depend on every one of them.

namespace norvalib {
namespace {

using Word = std::uint32_t;

constexpr Word kRemoteAfterBaseId = 0x100000;
constexpr Word kExtendedMark = 0x80000;

/// The set bits of the mask are the ones that do not matter.
bool Agrees(Word frame_word, Word code, Word mask) { return ((frame_word ^ code) & ~mask) == 0; }

Word LowByte(Word value) { return value & 0xFF; }

Word FourBytes(const EmulatedRegisters& r, std::size_t at) {
  return LowByte(r[at]) << 24 | LowByte(r[at + 1]) << 16 | LowByte(r[at + 2]) << 8 |
         LowByte(r[at + 3]);
}

/// For a standard frame only the top five bits of the second register take part.
Word TwoBytes(const EmulatedRegisters& r, std::size_t at, const CanMessage& frame) {
  return (r[at] << 8 | (r[at + 1] & (IsExtended(frame) ? 0xFF : 0xF8))) << 16;
}

Word BaseIdWord(Word base_id, const CanMessage& frame) {
  return base_id << 21 | (IsRemote(frame) ? kRemoteAfterBaseId : 0);
}

bool Two32BitFilters(const EmulatedRegisters& r, const CanMessage& frame) {
  const Word extended_word = ((frame.id & ~Word{0x1FFFF}) | 0x20000) << 3 | kExtendedMark |
                             (frame.id & 0x3FFFF) << 1 | (IsRemote(frame) ? 1 : 0);
  const auto filter_accepts = [&](std::size_t at) {
    return IsExtended(frame) ? Agrees(extended_word, FourBytes(r, at), FourBytes(r, at + 4))
                             : Agrees(BaseIdWord(frame.id, frame), TwoBytes(r, at, frame),
                                      TwoBytes(r, at + 4, frame));
  };
  return filter_accepts(0) || filter_accepts(2);
}

bool Four16BitFilters(const EmulatedRegisters& r, const CanMessage& frame) {
  const Word word = IsExtended(frame) ? BaseIdWord(frame.id >> 18, frame) | kExtendedMark |
                                            (frame.id & 0x38000) << 1
                                      : BaseIdWord(frame.id, frame);
  for (std::size_t at = 0; at < r.size(); at += 4) {
    if (Agrees(word, TwoBytes(r, at, frame), TwoBytes(r, at + 2, frame))) return true;
  }
  return false;
}

bool Eight8BitFilters(const EmulatedRegisters& r, const CanMessage& frame) {
  const Word word = IsExtended(frame) ? frame.id >> 17 << 20 : frame.id >> 4 << 24;
  for (std::size_t at = 0; at < r.size(); at += 2) {
    if (Agrees(word, r[at] << 24, r[at + 1] << 24)) return true;
  }
  return false;
}

/// Here the set bits of a mask are the ones that matter.
bool GlobalMasks(const EmulatedRegisters& r, const CanMessage& frame) {
  if (IsExtended(frame)) return Agrees(frame.id, r[4] >> 3, ~(r[3] >> 3));
  return Agrees(frame.id, r[1] >> 21, ~(r[2] >> 5 & r[0] >> 21));
}

}  // namespace

bool RegistersAccept(std::uint32_t mode, const EmulatedRegisters& registers,
                     const CanMessage& frame) {
  switch (mode) {
    case CanEmuTwo32Bit: return Two32BitFilters(registers, frame);
    case CanEmuFour16Bit: return Four16BitFilters(registers, frame);
    case CanEmuEight8Bit: return Eight8BitFilters(registers, frame);
    case CanEmuGlobalMasks: return GlobalMasks(registers, frame);
    default: return false;
  }
}

}  // namespace norvalib
