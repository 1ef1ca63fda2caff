#include "devices/wlan/reliable_channel.hpp"

namespace norvalib::wlan {
namespace {

/// A longer turn means that the host was held up, and has not been asking.
constexpr Millis kLongestTurn = 25ms;

bool OnlyAnnounces(InnerFrameKind kind) {
  return kind == InnerFrameKeepAlive || kind == InnerFrameRetransmit;
}

}  // namespace

void ReliableChannel::AwaitAnswerTo(Bytes frame) {
  ++last_sent_;
  std::ranges::copy(frame, awaited_.begin());
  awaited_size_ = frame.size();
}

bool ReliableChannel::AwaitsAnswerTo(InnerCommand command) const {
  return awaited_size_ > kDataHeaderSize && awaited_[kDataHeaderSize] == command;
}

bool ReliableChannel::IsInOrder(const InnerFrame& frame) const {
  return frame.number == Expected() && !OnlyAnnounces(frame.kind);
}

void ReliableChannel::Advance() {
  const bool was_only_announced = stored_.erase(++last_received_) > 0;
  if (was_only_announced) device_numbers_all_frames_ = false;
  expected_since_ = now_;
}

bool ReliableChannel::Store(Bytes frame) {
  const auto header = DecodeInnerFrame(frame);
  if (!header) return false;
  if (header->kind == InnerFrameKeepAlive) ForgetRequestsBeyond(header->number);

  if (header->kind == InnerFrameKeepAlive && header->number == last_received_ &&
      header->number != last_stand_in_) {
    keep_alives_repeat_numbers_ = true;
  }

  const std::int32_t lead = LeadOf(header->number);
  if (lead < 0) return false;
  if (static_cast<std::uint32_t>(lead) >= kWindow) return true;
  const auto known = stored_.find(header->number);
  if (known == stored_.end() ||
      (OnlyAnnounces(known->second.kind) && !OnlyAnnounces(header->kind))) {
    stored_[header->number] = {header->kind, {frame.begin(), frame.end()}, now_};
  }
  return true;
}

// The number in a retransmit request is as a rule one of the host's. A keep-alive with a lower one
// shows that the device has sent no such frame.
void ReliableChannel::ForgetRequestsBeyond(std::uint32_t latest) {
  std::erase_if(stored_, [&](const auto& entry) {
    return entry.second.kind == InnerFrameRetransmit && LeadOf(entry.first) > LeadOf(latest);
  });
}

std::optional<std::vector<std::uint8_t>> ReliableChannel::TakeStored() {
  const auto next = stored_.find(Expected());
  if (next == stored_.end()) return std::nullopt;
  if (const Stored& stored = next->second; OnlyAnnounces(stored.kind)) {
    const Millis asked_since =
        device_numbers_all_frames_ ? stored.arrival : std::max(stored.arrival, expected_since_);
    if (now_ - asked_since < limit_) return std::nullopt;
    // Unless the device is known to number all frames, a data frame of this number was lost.
    lost_ = lost_ || keep_alives_repeat_numbers_ || !device_numbers_all_frames_;
    device_numbers_all_frames_ = !keep_alives_repeat_numbers_;
    last_stand_in_ = Expected();
  }
  return std::move(stored_.extract(next).mapped().frame);
}

bool ReliableChannel::HasProvenGap() const {
  return std::ranges::any_of(stored_,
                             [](const auto& entry) { return !OnlyAnnounces(entry.second.kind); });
}

void ReliableChannel::PassTime(Millis elapsed) { now_ += std::min(elapsed, kLongestTurn); }

}  // namespace norvalib::wlan
