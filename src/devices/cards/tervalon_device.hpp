#pragma once

#include "base/sync_timestamp.hpp"
#include "core/hwc.hpp"
#include "devices/cards/tervalon_rings.hpp"

namespace norvalib {

struct TervalonLimits {
  Millis retry_period = 2s;    ///< Between two attempts of the driver retry thread.
  Millis monitor_limit = 10s;  ///< For each answer of the first generation's boot monitor.
};

/// What the two generations of the Tervalon PCI card share: the life cycle, the retry of a failed
/// opening, and the threads that serve the rings and watch the status. A generation supplies the
/// way to the card, the turn-taking with its firmware, and the form of its receive entries.
class TervalonDevice : public cHWC {
 public:
  Result OpenDriver() final;
  Result ResetHardware() final;
  Result StartThreads() final;
  Result StopThreads() final;
  Result SetBaudrate(Channel channel, std::int32_t baud) final;
  Result GetBitTiming(std::int32_t baud) final;

  /// Once it returns, nothing that the net's handles wrote is put into the card's ring any more.
  Result StopChannel(Channel channel) final;

  /// Blocks until a firmware update that the retry thread has begun is complete.
  Result ShutdownDevice() final;

 protected:
  struct Opening {
    Result result = CanOk;
    const char* retry_message = nullptr;  ///< Set when the attempt is to be repeated.
  };

  /// What each channel has to report, as bits of NetErrorFlags.
  using StatusCodes = std::array<std::uint32_t, kCardChannels>;

  TervalonDevice(DeviceContext& context, DeviceId index, const tervalon::MemoryLayout& layout,
                 const TervalonLimits& limits);

  /// For the generation's destructor, since the threads call its operations.
  void EndThreads();

  // ---- Called without card_lock_ ----

  /// Reaches the card and brings its firmware up to date. On the starting or the retry thread.
  virtual Opening OpenCard() = 0;
  virtual Result RestartFirmware() = 0;
  virtual void PrepareWorkers() {}
  virtual bool LogsTransmitStart(Channel) const { return true; }

  /// False when the firmware does not grant the channel's block, and then nothing of the request
  /// has been written: only the asks for a turn, which it ignores. `baud` is valid.
  virtual bool RequestChannelStart(Channel channel, std::int32_t baud) = 0;

  /// Blocks until the card may have new receive entries, for at most 100 ms.
  virtual void AwaitInterrupt() = 0;

  // ---- Called under card_lock_ ----

  virtual bool HasChannelStarted(Channel channel) = 0;

  /// Spins briefly for the firmware's leave. Released afterwards, whether or not it was given.
  virtual bool RequestRing(Channel channel, Direction ring) = 0;
  virtual void ReleaseRing(Channel channel, Direction ring) = 0;

  virtual bool MayHaveReceived(Channel) { return true; }
  virtual bool MayTransmit(Channel) { return true; }

  /// The frame, with its echo slot in its flags byte, is in the transmit ring.
  virtual void OnTransmitted(Channel, const CanMessage&) {}

  /// Empty for an entry that holds no frame.
  virtual std::optional<CanMessage> TakeEntry(Channel channel,
                                              const tervalon::C167RingEntry& entry) = 0;

  /// Empty when there is nothing to report in this pass.
  virtual std::optional<StatusCodes> PollStatus() = 0;

  // ---- For the generations ----

  /// Once OpenCard has succeeded.
  virtual CardWindow& Memory() = 0;

  std::size_t BlockWord(Channel channel, std::size_t word) const {
    return layout_.origin + tervalon::ChannelBlock(channel) + word;
  }

  /// Copies the channel's counters to the device's, and takes its events. The firmware has granted
  /// the status.
  std::uint32_t TakeChannelStatus(Channel channel);

  void PublishVersions(std::uint32_t hardware, std::uint32_t firmware);
  void LogFailure(const std::string& message) const;
  void LogOpenFailure(Result result) const;
  void EndStatusThread() { status_thread_.RequestStop(); }
  const TervalonLimits& Limits() const { return limits_; }

  /// The firmware cannot tell the host's threads apart, so whichever asks it for a turn holds this.
  std::mutex card_lock_;

  /// Set for the receive thread when it is to stop. Empty when AwaitInterrupt needs none.
  NamedEvent hardware_event_;

 private:
  struct ChannelState {
    CSyncTimestamp synchroniser{0.0001, 6.5535, true};
    std::atomic<bool> configured{false};
    std::uint8_t next_echo_slot = 0;  ///< Under card_lock_.
    WorkerThread transmit_thread;
  };

  enum class RingAccess { Done, Full, Denied };

  Opening TryOpen();
  void DriverRetryThread();
  bool AwaitChannelStart(Channel channel);
  bool StopWorkers(Millis limit);

  bool StartTransmitThread(Channel channel);
  void Transmit(std::span<CanMessage> frames, Channel channel, const TxTake& take);
  RingAccess WriteTxRing(std::span<CanMessage>& frames, Channel channel, const TxTake& take);
  void CountSent(const CanMessage& frame, Channel channel);

  void ReceiveThread();
  RingAccess ReadRxRing(Channel channel);

  void StatusThread();
  void ReportStatus(const StatusCodes& codes, StatusCodes& reported);

  const tervalon::MemoryLayout layout_;
  const TervalonLimits limits_;
  std::atomic<bool> driver_opened_{false};
  std::array<ChannelState, kCardChannels> card_channels_;
  WorkerThread receive_thread_;
  WorkerThread status_thread_;
  WorkerThread retry_thread_;
};

}  // namespace norvalib
