#pragma once

#include <mutex>

#include "devices/wlan/inner_protocol.hpp"
#include "platform/named_event.hpp"

namespace norvalib::wlan {

/// The records on their way to and from the device, and the flow control of those to it.
/// Thread-safe. It allocates only when a queue grows beyond what it has held before.
class CanQueues {
 public:
  enum class Source { Bus, Log };

  /// Takes whole records.
  void AddReceived(Source source, Bytes records);

  /// The next record from the bus tells that a frame was lost before it.
  void MarkLoss();
  bool TakeReceived(Source source, __SELVARA_CAN& record);

  /// Auto reset. Set whenever records have been received.
  const NamedEvent& Arrived() const { return arrived_; }

  void AddTransmit(const __SELVARA_CAN& record);
  bool AcceptsMore();

  /// Moves as many records into `batch` as the device has room for, and gives their number.
  std::size_t TakeTransmit(std::span<__SELVARA_CAN, kMaxRecordsPerFrame> batch);

  void SetFillLevel(std::uint8_t level);
  void ResetFlowControl();

  /// The replayed records stay.
  void DropBusTraffic();

 private:
  class Queue {
   public:
    std::size_t Size() const { return records_.size() - taken_; }
    void Push(const __SELVARA_CAN& record) { records_.push_back(record); }
    bool Pop(__SELVARA_CAN& record);

   private:
    std::vector<__SELVARA_CAN> records_;
    std::size_t taken_ = 0;
  };

  Queue& Of(Source source) { return source == Source::Bus ? received_ : logged_; }

  const NamedEvent arrived_ = NamedEvent::Unnamed(ResetMode::Auto);
  std::mutex mutex_;
  Queue received_, logged_, transmit_;
  std::uint8_t fill_level_ = 0;
  bool accepts_more_ = true;
  bool loss_untold_ = false;
};

}  // namespace norvalib::wlan
