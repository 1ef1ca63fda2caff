#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <utility>

#include "base/library_binding.hpp"
#include "base/sync_timestamp.hpp"
#include "core/hwc.hpp"

namespace norvalib {

/// One flag for each net of a device.
using NetFlags = std::array<std::uint8_t, kChannelCount>;
inline constexpr NetFlags kOneNet = {1, 0, 0};
inline constexpr NetFlags kTwoNets = {1, 1, 0};
inline constexpr NetFlags kThreeNets = {1, 1, 1};

/// How long a stop waits for threads that are inside a library.
inline constexpr Millis kWorkerStopLimit = 1s;

/// The pause before a library is asked again for what it has just refused.
inline constexpr Millis kRetryPause = 10ms;

/// A serial number of 32 bits, as applications expect it in two words.
constexpr SerialNumber SplitSerial(std::uint32_t serial) { return {serial >> 16, serial << 16}; }

/// For a device that counts in units of 100 µs.
inline CSyncTimestamp TenKilohertzTimebase(bool monotonic) {
  return {0.0001, 429'496.7296, monotonic};
}

/// The life cycle of a device behind a library. Each channel has a transmitter and a receiver
/// thread. They run only while the library's handles for that channel are valid, and the handles
/// change only while they do not run, so that neither needs a lock for them.
class Adapter : public cHWC {
 public:
  /// Starts serving commands, and has the nets probed on demand if PrepareDriver succeeds.
  Result OpenDriver() override;

  Result ResetHardware() override { return CanOk; }
  Result StopThreads() override;

 protected:
  /// `served` are the nets that may be opened.
  Adapter(DeviceContext& context, DeviceId index, DeviceType type, NetFlags served);

  /// What the class does with its library at service start.
  virtual Result PrepareDriver() { return CanOk; }

  /// On the transmitter: hands one frame to the library. May block.
  virtual void Transmit(Channel, const CanMessage&) {}

  /// On the transmitter, before each frame and every 10 ms. While false, frames stay queued.
  virtual bool ReadyToTransmit(Channel) { return true; }

  /// On the receiver, over and over: delivers what the library has, or waits a little for it.
  virtual void Receive(Channel) {}

  /// False when the thread cannot be started, as when the last one is still inside the library.
  bool StartTransmitter(Channel channel);
  bool StartReceiver(Channel channel, const NamedEvent& wake = {});

  /// Starts both threads or neither: ErrAccessFailed. A stop sets `wake`.
  Result StartWorkers(Channel channel, const NamedEvent& wake = {});

  /// Does not block.
  void AskWorkersToStop(Channel channel);

  /// Block until the threads of the channel, or of all, have ended (true) or the time is up.
  bool StopWorkers(Channel channel, Millis limit = kWorkerStopLimit);
  bool StopAllWorkers(Millis limit = kWorkerStopLimit);

  /// Frames taken with `take` whose sending a loss of the device, or a stop of the transmitter for
  /// it, has cut short. They go before the queue once the transmitter runs again, unless they are
  /// dropped, as a real stop of the device does, or their net has had its last close since the take
  /// (ClosedSince); bridged frames are their source's. From any thread.
  void KeepUnsent(Channel channel, Frames frames, const TxTake& take);
  void DropUnsent(Channel channel);

  /// On the transmitter: those kept first, else those that the queue has, noting in `take` whose
  /// they are. Frames kept under different takes are not mixed.
  std::size_t TakeTransmitMessages(Channel channel, std::span<CanMessage> frames, TxTake& take);

  /// On the transmitter: whether the frame in hand belongs to a net that has had its last close
  /// since the frame was taken, so that it must not be offered. A class asks it under the lock that
  /// its StopChannel waits for with AwaitWrite.
  bool ClosedSinceTake(Channel channel) const { return ClosedSince(workers_[channel].in_hand); }

  /// On the transmitter: offers the frame in hand to the library by `write`, which gives whether
  /// the library took it, under `mutex`, which the net's StopChannel waits for with AwaitWrite.
  /// Nothing once the frame's net has been closed since the frame was taken.
  template <class Write>
  std::optional<bool> Offer(Channel channel, std::mutex& mutex, Write write) {
    const std::lock_guard lock(mutex);
    if (ClosedSinceTake(channel)) return std::nullopt;
    return write();
  }

  /// On the transmitter: KeepUnsent for the frame in hand.
  void KeepInHand(Channel channel, const CanMessage& frame) {
    KeepUnsent(channel, {&frame, 1}, workers_[channel].in_hand);
  }

  /// Waits for a write that holds `mutex` to end, but not for ever: a library that holds it must
  /// not hold up the other net's commands, nor a restart.
  static void AwaitWrite(std::mutex& mutex);

  WorkerThread& Transmitter(Channel channel) { return workers_[channel].transmitter; }
  WorkerThread& Receiver(Channel channel) { return workers_[channel].receiver; }

  /// Marks these nets as running and ready.
  Result GoOnline(NetFlags nets);

  /// On the transmitter: pauses 1 ms, except for one frame in `one_in`, drawn at random.
  void Pace(Channel channel, std::uint32_t one_in);

  /// The pause that the application has asked for with each frame.
  void StoreTxDelay(Channel channel, std::uint32_t delay);
  Millis TxDelay(Channel channel) const { return workers_[channel].delay; }
  void PauseForTxDelay(Channel channel);

  const NetFlags served_;

 private:
  struct Workers {
    std::minstd_rand dice;
    std::atomic<Millis> delay{0ms};
    WorkerThread transmitter, receiver;
    struct Unsent {
      CanMessage frame;
      TxTake take;
    };
    std::mutex unsent_mutex;
    std::deque<Unsent> unsent;
    /// The transmitter's own: whose the frame in hand is.
    TxTake in_hand;
  };

  std::size_t TakeUnsent(Channel channel, std::span<CanMessage> frames, TxTake& take);

  std::array<Workers, kChannelCount> workers_;
};

template <class Api>
class LibraryAdapter : public Adapter {
 public:
  ~LibraryAdapter() override { StopAllWorkers(kForever); }

 protected:
  using Adapter::Adapter;

  /// Unloads the library, unless a thread has failed to come back out of it.
  void ReleaseLibrary() {
    if (StopAllWorkers(0ms)) library_.Unload();
  }

  BoundLibrary<Api> library_;
};

/// An adapter that has no instructions, bit timings or clock to offer.
template <class Api>
class PlainAdapter : public LibraryAdapter<Api> {
 public:
  Result ExecuteInstruction(InstructionBlock&) override { return ErrGeneral; }
  Result GetBitTiming(std::int32_t) override { return ErrGeneral; }
  std::uint32_t GetDeviceTime() override { return 1; }

 protected:
  using LibraryAdapter<Api>::LibraryAdapter;

  Result SettleAndGoOnline() {
    this->Machine().Pause(kSettleTime);
    return this->GoOnline(this->served_);
  }

 private:
  static constexpr Millis kSettleTime = 300ms;
};

}  // namespace norvalib
