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

  /// Frames taken from the queue whose sending a loss of the device, or a stop of the transmitter
  /// for it, has cut short. They go before the queue once the transmitter runs again, unless they
  /// are dropped, as a real stop of the channel or the device does. From any thread.
  void KeepUnsent(Channel channel, Frames frames);
  void DropUnsent(Channel channel);

  /// On the transmitter: those kept first, else those that the queue has.
  std::size_t TakeTransmitMessages(Channel channel, std::span<CanMessage> frames);

  /// For a net's last close, from any thread. From here on nothing that the net wrote is handed to
  /// the library by a class that asks ClosedSinceTake before each offer: not the frame in hand, nor
  /// one kept, nor those still queued. The queue also drops what a virtual net joined with this one
  /// had copied into it, although that net stays open: a queued frame does not show who wrote it.
  void ForgetFrames(Channel channel);

  /// On the transmitter: whether the net has had a last close since the frame in hand was taken.
  /// A class asks it under the lock that its close waits for with AwaitWrite.
  bool ClosedSinceTake(Channel channel) const {
    return workers_[channel].closes != workers_[channel].closes_at_take;
  }

  /// On the transmitter: offers the frame in hand to the library by `write`, which gives whether
  /// the library took it, under `mutex`, which the net's last close waits for with AwaitWrite.
  /// Nothing once the frame's net has been closed since the frame was taken.
  template <class Write>
  std::optional<bool> Offer(Channel channel, std::mutex& mutex, Write write) {
    const std::lock_guard lock(mutex);
    if (ClosedSinceTake(channel)) return std::nullopt;
    return write();
  }

  /// On the transmitter: KeepUnsent for the frame in hand, unless its net is closed since its take.
  void KeepInHand(Channel channel, const CanMessage& frame);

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
    std::mutex unsent_mutex;
    std::deque<CanMessage> unsent;

    /// Held while a frame is taken, while the frame in hand is kept, and while the net's frames are
    /// forgotten.
    std::mutex frames_mutex;
    /// The net's last closes so far. Raised under frames_mutex.
    std::atomic<std::uint32_t> closes = 0;
    /// The transmitter's own: `closes` when it took the frame in hand. The frame is its owner's
    /// until the next close.
    std::uint32_t closes_at_take = 0;
  };

  /// On the transmitter, for each frame that it sends: TakeTransmitMessages, noting the net's
  /// closes with the frame.
  std::size_t TakeFrames(Channel channel, std::span<CanMessage> frames);

  std::size_t TakeUnsent(Channel channel, std::span<CanMessage> frames);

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
