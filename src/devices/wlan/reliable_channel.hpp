#pragma once

#include <map>
#include <utility>

#include "devices/wlan/inner_protocol.hpp"
#include "platform/clock.hpp"

namespace norvalib::wlan {

/// The numbering of the reliable channel: the frame that awaits its answer, and the frames that
/// have come ahead of their turn. It has no socket, clock or lock.
///
/// A keep-alive or a retransmit request that bears a number not yet handled only announces that
/// frame: as a rule the data frame of that number was lost, and is asked for. In case the device
/// numbers those frames too, the announcement stands in for it once the asking has been in vain.
class ReliableChannel {
 public:
  /// Frames further ahead are not stored, and are asked for again in their turn.
  static constexpr std::uint32_t kWindow = 1024;

  explicit ReliableChannel(Millis announced_frame_limit) : limit_(announced_frame_limit) {}

  /// Both sides number from 1 again.
  void Restart() { *this = ReliableChannel(limit_); }

  // ---- Sending: one data frame at a time ----

  /// Fills `buffer` with the data frame that is next, and gives that part of it.
  Bytes NextFrame(MutableBytes buffer, Bytes payload) const {
    return EncodeDataFrame(buffer, last_sent_ + 1, last_received_, payload);
  }

  /// Counts a frame from NextFrame as sent, and keeps it until EndWait.
  void AwaitAnswerTo(Bytes frame);
  void EndWait() { awaited_size_ = 0; }

  /// Empty when no answer is awaited.
  Bytes AwaitedFrame() const { return Bytes(awaited_).first(awaited_size_); }
  bool AwaitsAnswerTo(InnerCommand command) const;

  auto KeepAlive() const { return EncodeKeepAlive(last_sent_, last_received_); }
  auto RetransmitRequest() const { return EncodeRetransmit(Expected()); }

  // ---- Receiving ----

  /// Never for a frame that only announces.
  bool IsInOrder(const InnerFrame& frame) const;

  /// Counts the expected frame as handled.
  void Advance();

  /// For a frame that is not in order. True when it shows that the expected one is missing.
  bool Store(Bytes frame);

  /// Removes the stored frame whose turn has come, for the caller to handle and Advance.
  std::optional<std::vector<std::uint8_t>> TakeStored();

  /// Whether an announcement has stood in for a data frame that was lost, since the last call.
  bool TakeLoss() { return std::exchange(lost_, false); }

  /// Whether the expected frame is to be asked for, and whether a later data frame proves it.
  bool HasGap() const { return !stored_.empty(); }
  bool HasProvenGap() const;

  /// The time since the last call, in which the caller has been asking for what is missing.
  void PassTime(Millis elapsed);

 private:
  struct Stored {
    InnerFrameKind kind;
    std::vector<std::uint8_t> frame;
    Millis arrival;
  };

  std::uint32_t Expected() const { return last_received_ + 1; }

  /// Negative for a number that has been handled. The numbers wrap.
  std::int32_t LeadOf(std::uint32_t number) const {
    return static_cast<std::int32_t>(number - Expected());
  }

  void ForgetRequestsBeyond(std::uint32_t latest);

  Millis limit_;

  std::uint32_t last_sent_ = 0;
  std::array<std::uint8_t, kMaxSentFrame> awaited_{};
  std::size_t awaited_size_ = 0;

  std::uint32_t last_received_ = 0;
  std::map<std::uint32_t, Stored> stored_;
  Millis now_{};
  Millis expected_since_{};

  /// Announcements then wait side by side; one after the other they would pile up without end.
  bool device_numbers_all_frames_ = false;

  /// A keep-alive has borne the number of a data frame. Asking in vain then means a bad link, and
  /// not that the device numbers all frames.
  bool keep_alives_repeat_numbers_ = false;
  std::uint32_t last_stand_in_ = 0;
  bool lost_ = false;
};

}  // namespace norvalib::wlan
