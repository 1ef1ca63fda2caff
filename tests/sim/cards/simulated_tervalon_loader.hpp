#pragma once

#include <bit>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/byte_order.hpp"

namespace norvalib::test {

/// The loader of the second Tervalon generation, behind its mailbox: it takes the requests of a
/// download only in their order, and programs the segments once the download is finished.
class SimulatedTervalonLoader {
 public:
  static constexpr std::uint32_t kSeed = 0x9E3779B9;
  static constexpr std::uint32_t kKeyMix = 0x5A17C3E4;
  static constexpr int kKeyRotation = 13;

  struct Segment {
    std::uint32_t start;
    std::string data;
    bool operator==(const Segment&) const = default;
  };

  /// False for a request that the loader refuses.
  bool Take(std::uint32_t header, std::span<const std::uint8_t> data) {
    const auto word = [&](std::size_t i) { return LoadLittle<std::uint32_t>(data, 4 * i); };
    const bool zero = data.size() == 4 && word(0) == 0;
    switch (header) {
      case 0x20011F51: return Greet(zero);
      case 0x20021F51: return zero && Advance(Step::Greeted, Step::Prepared);
      case 0x40012010: return zero && Advance(Step::Prepared, Step::Challenged);
      case 0x20012010:
        return data.size() == 4 && word(0) == Key() && Advance(Step::Challenged, Step::Unlocked);
      case 0x20031F51: return zero && Advance(Step::Unlocked, Step::Receiving);
      case 0x20022010: return data.size() == 8 && OpenSegment(word(0), word(1));
      case 0x20011F50: return TakePiece(data);
      case 0x20032010: return data.size() == 12 && CloseSegment(word(0), word(1), word(2));
      case 0x20041F51:
        return zero && !segments_.empty() && !open_ && Advance(Step::Receiving, Step::Received);
      case 0x20051F51: return zero && Advance(Step::Received, Step::Idle) && Program();
      default: return false;
    }
  }

  /// What downloads that finished have programmed, in order.
  std::vector<Segment> programmed;

 private:
  enum class Step { Idle, Greeted, Prepared, Challenged, Unlocked, Receiving, Received };

  static std::uint32_t Key() { return std::rotl(kSeed ^ kKeyMix, kKeyRotation) * kSeed; }

  /// Starts the download again.
  bool Greet(bool zero) {
    step_ = zero ? Step::Greeted : Step::Idle;
    open_.reset();
    segments_.clear();
    return zero;
  }

  bool Advance(Step from, Step to) {
    if (step_ != from) return false;
    step_ = to;
    return true;
  }

  bool OpenSegment(std::uint32_t start, std::uint32_t length) {
    if (step_ != Step::Receiving || open_ || length == 0) return false;
    open_ = {start, {}};
    length_ = length;
    return true;
  }

  /// Every piece but the last of a segment is whole.
  bool TakePiece(std::span<const std::uint8_t> piece) {
    constexpr std::size_t kPiece = 22520;
    if (!open_ || piece.size() > kPiece) return false;
    const std::size_t received = open_->data.size() + piece.size();
    if (received > length_ || (piece.size() < kPiece && received != length_)) return false;
    open_->data.append(piece.begin(), piece.end());
    return true;
  }

  /// The start, the last address and the sum of the bytes, in the lowest byte of its word.
  bool CloseSegment(std::uint32_t start, std::uint32_t last, std::uint32_t sum) {
    if (!open_ || open_->data.size() != length_ || start != open_->start ||
        last != start + length_ - 1) {
      return false;
    }
    std::uint8_t total = 0;
    for (const char byte : open_->data) total += static_cast<std::uint8_t>(byte);
    if (sum != total) return false;
    segments_.push_back(*std::exchange(open_, std::nullopt));
    return true;
  }

  bool Program() {
    programmed.insert(programmed.end(), segments_.begin(), segments_.end());
    segments_.clear();
    return true;
  }

  Step step_ = Step::Idle;
  std::optional<Segment> open_;
  std::uint32_t length_ = 0;
  std::vector<Segment> segments_;
};

}  // namespace norvalib::test
