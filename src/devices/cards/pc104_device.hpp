#pragma once

#include "core/hwc.hpp"
#include "devices/cards/pc104_port.hpp"

namespace norvalib {

/// The two-channel PC/104 card.
class cPC104 final : public cHWC {
 public:
  cPC104(DeviceContext& context, DeviceId index) : cHWC(context, index, DeviceType::Pc104) {}

  Result OpenDriver() override;
  Result ResetHardware() override;
  Result StartThreads() override;
  Result StopThreads() override;
  Result SetBaudrate(Channel channel, std::int32_t baud) override;
  Result GetBitTiming(std::int32_t baud) override;
  Result FlashDevice(const std::string& file) override;

  /// Once it returns, nothing that the net's handles wrote is written to the card any more.
  Result StopChannel(Channel channel) override;

 private:
  /// The card's time with its wraps, as last published.
  struct SyncPoint {
    std::uint64_t wraps = 0;
    std::uint32_t counter = 0;
  };

  std::uint32_t CardNumber() const;
  std::optional<std::uint32_t> ReadDriverVersion();
  Result MapCard();
  Result CheckCardVersion();
  void MarkNets(std::uint32_t status);

  bool StartTransmitThread(Channel channel);
  /// False while the card cannot take the frames. True also when they are void: their net has
  /// had its last close since they were taken.
  bool TryTransmit(Frames frames, Channel channel, const TxTake& take);

  void ReceiveThread();
  void AcknowledgeOverflow();
  bool ReceiveOne();
  void ReportCardLost();
  void DeliverFrame(const CanMessage& frame, Channel channel);
  void HandleControllerEvent(const pc104::Pc104Frame& words);

  void SyncThread();
  bool Synchronise(SyncPoint& last);

  std::unique_ptr<Driver> driver_;
  std::optional<pc104::Port> port_;
  NamedEvent card_event_;

  // Only the sync thread holds more than one lock, and it takes them all at once.
  std::mutex write_lock_;
  std::mutex read_lock_;

  std::uint64_t counter_wraps_ = 0;  ///< Under read_lock_.
  std::atomic<bool> card_ready_{false};
  bool overflow_acknowledged_ = false;  ///< The receive thread's.
  bool card_lost_ = false;              ///< The receive thread's.

  std::array<WorkerThread, kCardChannels> transmit_threads_;
  WorkerThread receive_thread_;
  WorkerThread sync_thread_;
};

}  // namespace norvalib
