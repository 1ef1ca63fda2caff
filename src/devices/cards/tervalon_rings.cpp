/*
 * Moves entries between the host and the rings in card memory. An index read from the card is
 * checked before it is used as an offset, so a bad one ends the operation. The transmit side fills
 * the place at the write index and then moves that index on, which is what hands the entry over.
 */
#include "devices/cards/tervalon_rings.hpp"

namespace norvalib::tervalon {
namespace {

constexpr std::uint32_t kWriteTries = 1000;
constexpr std::uint32_t kEntriesKeptFree = 2;

// A dead card that reads as all ones gives 0xFFFF, which is beyond either ring and no multiple of
// 16.
std::optional<std::uint32_t> IndexWithin(std::uint16_t index, std::uint32_t ring_size) {
  if (index >= ring_size || index % kEntrySize != 0) return std::nullopt;
  return index;
}

}  // namespace

ChannelRings::ChannelRings(CardWindow& window, const MemoryLayout& layout, Channel channel)
    : window_(window), layout_(layout), base_(layout.origin + channel * kChannelSpacing) {}

std::size_t ChannelRings::GetTxFree() const {
  const auto write = TransmitIndex(kTransmitWriteIndex);
  const auto read = TransmitIndex(kTransmitReadIndex);
  if (!write || !read) return 0;
  // Equal indexes mean an empty ring: 1024 / 16 = 64 places, of which 62 are reported. With read
  // at 0x20 and write at 0x10 one place is left, reported as 0.
  const std::uint32_t distance = (*read + (*read > *write ? 0 : kTransmitRingSize) - *write) /
                                 static_cast<std::uint32_t>(kEntrySize);
  return distance - std::min(distance, kEntriesKeptFree);
}

bool ChannelRings::Push(const C167RingEntry& entry) const {
  const auto index = TransmitIndex(kTransmitWriteIndex);
  if (!index) return false;
  const std::size_t place = kTransmitRing + *index;
  if (layout_.verifies_entries) {
    for (std::size_t at = 0; at < kEntrySize; at += kWordSize) {
      if (!WriteVerified(place + at, LoadLittle<std::uint32_t>(entry, at))) return false;
    }
  } else {
    WriteWords(window_, base_ + place, entry);
  }
  // Comes last, so that the firmware never finds an index that covers an unwritten entry. From the
  // last place, 1008, it wraps to 0.
  return WriteVerified(kTransmitWriteIndex, (*index + kEntrySize) % kTransmitRingSize);
}

std::optional<std::uint32_t> ChannelRings::TransmitIndex(std::size_t word) const {
  return IndexWithin(layout_.narrow_transmit_indexes
                         ? window_.Read16(base_ + word)
                         : static_cast<std::uint16_t>(window_.Read32(base_ + word)),
                     kTransmitRingSize);
}

std::optional<std::uint32_t> ChannelRings::ReceiveIndex(std::size_t word,
                                                        std::uint16_t mask) const {
  return IndexWithin(window_.Read32(base_ + word) & mask, kReceiveRingSize);
}

// A write is lost when the firmware touches the same word at that moment.
bool ChannelRings::WriteVerified(std::size_t offset, std::uint32_t value) const {
  return Spin(kWriteTries, [&] {
    window_.Write32(base_ + offset, value);
    return window_.Read32(base_ + offset) == value;
  });
}

}  // namespace norvalib::tervalon
