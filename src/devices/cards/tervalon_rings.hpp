#pragma once

#include "devices/cards/tervalon_protocol.hpp"

namespace norvalib::tervalon {

/// How the generations' memories differ.
struct MemoryLayout {
  std::size_t origin;
  bool narrow_transmit_indexes;  ///< They are read as 16 bits.
  bool verifies_entries;         ///< Entries are rewritten until they read back, as indexes are.
  std::uint16_t receive_write_mask;
};

/// A channel's two rings, for as long as the firmware has granted the one that is used. A ring
/// whose indexes make no sense, as those of a dead card, counts as having no room and no entries.
class ChannelRings {
 public:
  ChannelRings(CardWindow& window, const MemoryLayout& layout, Channel channel);

  /// Two entries always stay free.
  std::size_t GetTxFree() const;

  /// False when the card does not keep what is written; the entry is then not queued.
  bool Push(const C167RingEntry& entry) const;

  /// Passes the entries that wait now to `take`, for as long as it gives true.
  template <class Take>
  void Drain(Take take) const {
    const auto end = ReceiveIndex(kReceiveWriteIndex, layout_.receive_write_mask);
    auto index = ReceiveIndex(kReceiveReadIndex, UINT16_MAX);
    if (!end || !index) return;
    for (bool wants_more = true; wants_more && index != end;) {
      const auto entry = ReadWords<kEntrySize>(window_, base_ + kReceiveRing + *index);
      index = (*index + kEntrySize) % kReceiveRingSize;
      wants_more = WriteVerified(kReceiveReadIndex, *index) && take(entry);
    }
  }

 private:
  static constexpr std::size_t kChannelSpacing = 0x2000;
  static constexpr std::size_t kTransmitWriteIndex = 0x100;
  static constexpr std::size_t kTransmitReadIndex = 0x104;
  static constexpr std::size_t kReceiveWriteIndex = 0x108;
  static constexpr std::size_t kReceiveReadIndex = 0x10C;
  static constexpr std::size_t kTransmitRing = 0x200;
  static constexpr std::size_t kReceiveRing = 0x600;
  static constexpr std::uint32_t kTransmitRingSize = 64 * kEntrySize;
  static constexpr std::uint32_t kReceiveRingSize = 416 * kEntrySize;

  /// An index is the byte offset of an entry.
  std::optional<std::uint32_t> TransmitIndex(std::size_t word) const;
  std::optional<std::uint32_t> ReceiveIndex(std::size_t word, std::uint16_t mask) const;
  bool WriteVerified(std::size_t offset, std::uint32_t value) const;

  CardWindow& window_;
  const MemoryLayout layout_;
  const std::size_t base_;
};

}  // namespace norvalib::tervalon
