#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include "base/worker_thread.hpp"
#include "core/command_channel.hpp"
#include "core/device_context.hpp"
#include "core/open_handles.hpp"
#include "core/recorder.hpp"
#include "core/rx_ring.hpp"
#include "core/software_bridge.hpp"
#include "core/statistics.hpp"
#include "core/tx_ring.hpp"

namespace norvalib {

enum class DeviceType : std::uint32_t {
  Tolva = 1,
  Usb = 2,
  Tervalon = 3,
  Virtual = 4,
  Pc104 = 5,
  VectorXl = 12,
  Peak = 13,
  Ixxat = 14,
  Kvaser = 15,
  IfakOrBrevium = 17,
  Eg20t = 18,
  Rp1210 = 19,
  Aerilyn = 20,
  DiagnosticPlug = 21,
  J2534 = 22,
  Tremox = 23,
};

/// Where frames handed to the distribution come from: the device's own bus, or the device that it
/// is coupled with.
enum class Origin { Bus, Partner };

struct SerialNumber {
  std::uint32_t high = 0, low = 0;
};

/// The voltages of the two bus lines.
struct CanLevel {
  double first = 0, second = 0;
};

/// How long the core waits for a thread to end.
inline constexpr Millis kThreadStopLimit = 2s;

/// A device of the service, with its three nets. This class does what all devices have in common;
/// a device class overrides the operations that touch its hardware.
///
/// Unless its comment says otherwise an operation runs on the device's configuration thread, one at
/// a time, and may block. A channel that it is given is below 3, but may be one that the device
/// does not have.
class cHWC {
 public:
  cHWC(const cHWC&) = delete;
  cHWC& operator=(const cHWC&) = delete;
  virtual ~cHWC() = default;

  const DeviceId DeviceIndex;
  const DeviceType DeviceTypeCode;

  // ---- Life cycle ----

  /// Once, at service start, on the starting thread. Calls StartConfigThread; the result is unused.
  virtual Result OpenDriver() { return ErrNotImplemented; }

  /// Right after OpenDriver. A device that has not started serving commands offers none of its
  /// nets: an open would go unanswered and leave its slot to the sweep.
  void WithdrawUnlessServing();

  /// The probe before every open, and for the device list. Under ConfigLock.
  virtual Result CheckHardware() { return CanOk; }

  /// These two start a device none of whose nets is online, for an open. Under ConfigLock.
  virtual Result ResetHardware() { return ErrNotImplemented; }
  virtual Result StartThreads() { return ErrNotImplemented; }

  virtual std::uint32_t GetChannelCount() { return kChannelCount; }

  /// After every successful open. Under ConfigLock.
  virtual Result MarkActivity() { return CanOk; }

  /// For the last close of a net that a bit-rate change may have started, whether or not the change
  /// succeeded. Under ConfigLock.
  virtual Result StopChannel(Channel) { return CanOk; }

  /// These three stop the device, in this order, for its last close. Under ConfigLock. The USB
  /// family gets its offline instruction in place of the first two.
  virtual Result StopThreads() { return ErrNotImplemented; }
  virtual void CloseDriver() {}
  virtual void ResetDeviceState() {}

  /// After each second without a command.
  virtual void OnIdle() {}

  /// At service stop, on the stopping thread, while a command may be running.
  virtual Result ShutdownDevice() { return CanOk; }

  virtual void ReservedHook(std::uint32_t) {}

  /// Before the object is destroyed, which only a service that ends within its process does: ends
  /// the configuration thread, then stops the device if it runs.
  void Retire();

  // ---- Commands ----

  virtual Result SetBaudrate(Channel, std::int32_t /*baud*/) { return ErrNotImplemented; }

  /// The timing word of a bit-rate value; 0 or a negative code when it has none.
  virtual Result GetBitTiming(std::int32_t /*baud*/) { return 0; }

  virtual bool SetTxDelay(Channel, std::uint32_t /*delay*/) { return false; }
  virtual Result SetTxTimeout(Channel, std::uint32_t /*timeout*/) { return ErrGeneral; }

  /// The deadline is in MillisecondTick time, or kNoFlushDeadline. ErrFlushTimeout.
  virtual Result Flush(Channel, std::uint32_t /*deadline*/) { return ErrGeneral; }

  virtual Result ExecuteInstruction(InstructionBlock&) { return CanOk; }
  virtual Result ExecuteInstructionEx(Channel, InstructionBlock& block) {
    return ExecuteInstruction(block);
  }

  virtual Result FlashDevice(const std::string& /*file*/) { return ErrGeneral; }

  /// The access level is 0 to 3, and the data are at most 2048 bytes.
  virtual Result ReadEEPROM(std::uint32_t /*level*/, std::uint32_t /*address*/,
                            std::span<std::uint8_t>) {
    return ErrGeneral;
  }
  virtual Result WriteEEPROM(std::uint32_t /*level*/, std::uint32_t /*address*/,
                             std::span<const std::uint8_t>) {
    return ErrGeneral;
  }

  virtual Result GetCanLevel(std::uint32_t /*mode*/, Channel, std::uint32_t /*value*/, CanLevel&) {
    return ErrGeneral;
  }
  virtual Result EnableCanLevelHist(Channel, bool /*on*/) { return ErrGeneral; }
  virtual Result GetHWSerialNumber(SerialNumber&) { return ErrGeneral; }
  virtual Result BlinkLED(std::uint32_t, std::uint32_t, std::uint32_t) { return ErrGeneral; }

  /// Loads the channel's BridgeEntries into a device that has set HwFilterFlag.
  virtual Result ApplyBridgeFilter(Channel) { return ErrNotApplicable; }

  virtual Result SetBaudrateLogging(std::uint32_t /*baud*/) { return ErrGeneral; }
  virtual Result GetBaudrateLogging(std::uint32_t& /*baud*/) { return ErrGeneral; }
  virtual Result SetWlanParameter(const st_wlanconf&) { return ErrGeneral; }
  virtual Result GetWlanParameter(st_wlanconf&) { return ErrGeneral; }
  virtual Result SetLiveTraceFilter(const st_wififilter&) { return ErrGeneral; }
  virtual Result GetLiveTraceFilter(st_wififilter&) { return ErrGeneral; }
  virtual Result GetLoggingInformation(st_wifilogging&) { return ErrGeneral; }
  virtual Result SetLoggingConf(const st_wififilter&) { return ErrGeneral; }
  virtual Result StartLogging(const std::string& /*name*/) { return ErrGeneral; }
  virtual Result StopLogging() { return ErrGeneral; }
  virtual Result DeleteLogging(const std::string& /*name*/) { return ErrGeneral; }
  virtual Result ReplayLogging(const std::string& /*name*/) { return ErrGeneral; }
  virtual Result SetLoggingMarker() { return ErrGeneral; }
  virtual Result ReadEel() { return ErrGeneral; }

  // ---- For the device's own threads ----

  /// In seconds, for a channel with a user's bit timing. On the bus-load thread.
  virtual double GetUserBitTime(Channel) { return 0.0; }

  /// For stamping frames, in units of 100 µs.
  virtual std::uint32_t GetDeviceTime() { return 0; }

  /// Fills a record that is laid out like FrameCounters. False when there is nothing to report.
  virtual bool ReadControllerStatus(std::span<SharedWord, CanCounterWords>) { return false; }

  // ---- Traffic: from any thread, once OpenDriver has made the objects. None allocates. ----

  bool HasTransmitMessages(Channel channel) const;

  /// Moves the next frames to send into `frames`, and gives their number. Bridged frames come first
  /// and are not mixed with others. A frame's length byte may be above 8: use DataOf.
  std::size_t FetchTransmitMessages(Channel channel, std::span<CanMessage> frames);

  using TxTake = norvalib::TxTake;

  /// FetchTransmitMessages, noting in `take` whose the frames are.
  std::size_t FetchTransmitMessages(Channel channel, std::span<CanMessage> frames, TxTake& take);

  /// Whether frames so taken belong to a net that has had its last close since, so that they must
  /// not be sent: frames that the net's handles wrote, or that a bridge forwarded from it, before
  /// that close. A bridge outlives the handles of its target, and what it forwards after the close
  /// of its source. From any thread; a class that must not send such a frame after the close has
  /// returned checks under a lock that its StopChannel waits for.
  bool ClosedSince(const TxTake& take) const { return channels_[take.owner].closes != take.closes; }

  /// Drops what is queued for the net: what its handles wrote, and the copies of what a coupled
  /// net's handles wrote, but not the bridged frames.
  void DiscardTransmitMessages(Channel channel);

  /// Hands received frames and echoes to the bridge, the recording and the channel's handles.
  void DistributeReceivedMessages(Frames frames, Channel channel, Origin origin = Origin::Bus);
  void DistributeReceivedMessages(const CanMessage& frame, Channel channel) {
    DistributeReceivedMessages({&frame, 1}, channel);
  }

  /// Distributes a frame that the hardware has accepted, for a device that reports no echoes.
  void DistributeEcho(CanMessage frame, Channel channel, std::uint32_t timestamp);

  void CountFrameStatistics(Frames frames, Channel channel, Direction direction) {
    CountFrames(Info(), frames, channel, direction);
  }
  void CountFrameStatistics(const CanMessage& frame, Channel channel, Direction direction) {
    CountFrames(Info(), {&frame, 1}, channel, direction);
  }

  /// Adds to the net's error flags and tells its handles.
  void ReportNetError(Channel channel, NetError error);

  /// Passes the net's error flags to the status words of its handles, and wakes them all. A report
  /// about one handle leaves out those opened with CanOpenOwnErrors.
  void SignalHandleStatus(Channel channel, std::optional<Slot> about = std::nullopt);

  /// Makes the channel's blocked reads and confirmed writes look at the net again.
  void WakeChannelHandles(Channel channel);

  /// Whether that device, which may be another one, has any handle open.
  bool HasOpenHandles(DeviceId device) const;

 protected:
  cHWC(DeviceContext& context, DeviceId index, DeviceType type);

  DeviceContext& Context() const { return context_; }
  Section& Shared() const { return context_.section; }
  Hardware& Machine() const { return context_.hardware; }
  CLoggingHw& Log() const { return context_.log; }
  const ServiceSettings& Settings() const { return context_.settings; }

  Net NetNumber(Channel channel) const { return FirstNetOf(DeviceIndex) + channel; }
  NetData& NetOf(Channel channel) const { return Shared().OfNet(NetNumber(channel)); }
  NetInfo& InfoOf(Channel channel) const { return Shared().InfoOfNet(NetNumber(channel)); }
  DeviceInfo& Info() const { return Shared().OfDevice(DeviceIndex); }

  /// Sets one field of the three nets, as in `SetNets(&NetData::NetOnline, {1, 1, 0})`.
  template <class Value>
  void SetNets(std::atomic<Value> NetData::*field,
               const std::array<std::type_identity_t<Value>, kChannelCount>& values) const {
    for (Channel channel = 0; channel < kChannelCount; ++channel) {
      NetOf(channel).*field = values[channel];
    }
  }

  /// Whether a bit-rate change may have started the channel since it was last stopped. A net whose
  /// change has failed has no bit rate, yet may hold what the device gave it. From any thread.
  bool MayRun(Channel channel) const { return channels_[channel].may_run; }

  /// Notes what the net may be taken to run at once its bit rate has been set on the device with
  /// `result`, and gives that. After a failure that may have reached the device the net has no
  /// rate, though its last close stops the channel.
  Result NoteBaudrate(Channel channel, Result result);

  /// For `SetBaudrate`: gives `code` for a request refused before anything reached the device, so
  /// that the change leaves the net exactly as it was (its rate, its writes, its guests, what its
  /// last close does). A refusal not made through here is taken to have left the device as it was
  /// only when its code is ErrInvalidParameter.
  Result RefuseBaudrate(Channel channel, Result code);

  /// For a device that sets its nets' bit rates again by itself, as after a restart: sets that of
  /// the net, if it has one, and notes the outcome as a change does. Gives SetBaudrate's result.
  Result RestoreBaudrate(Channel channel);

  /// Makes the device's named objects, unless they exist.
  void CreateDeviceObjects();

  /// Makes the objects and starts serving commands, unless that has been done.
  void StartConfigThread();

  /// Manual reset. Set whenever frames are queued for the channel.
  const NamedEvent& TxEvent(Channel channel) const { return channels_[channel].tx->Queued(); }

  struct TransmitPump {
    Channel channel;
    std::size_t batch = 1;  ///< The most frames for one call of `send`.

    /// While it gives false nothing is fetched; it is asked again within 10 ms. May be left out.
    std::function<bool()> ready;

    /// Takes the next frames in place of FetchTransmitMessages, notes whose they are, and gives
    /// their number. May be left out.
    std::function<std::size_t(std::span<CanMessage>, TxTake&)> fetch;

    /// May block, and may change the frames. Should give up frames that ClosedSince voids.
    std::function<void(std::span<CanMessage>, const TxTake&)> send;
  };

  /// Has `thread` pass the channel's frames to the pump's `send` until it is stopped.
  bool StartTransmitPump(WorkerThread& thread, TransmitPump pump);

  /// Distributes frames that cross from one channel to another: as echoes on the first, and as
  /// received frames on the second. The recording shows each echo followed by its frame.
  void DistributeLoopback(Frames echoes, Channel from, Frames received, Channel to);

  std::vector<BridgeEntry> BridgeEntries(Channel channel) { return bridge_.Entries(channel); }

  /// The coupling of the device's first net, which counts for all its channels.
  Coupling DeviceCoupling() const { return NetOf(0).NetCoupling.Load(); }

  /// Held by the open, close and probe commands.
  std::recursive_mutex ConfigLock;

  /// Set by the constructor of a device that bridges in hardware; the software bridge is then off.
  bool HwFilterFlag = false;

 private:
  struct ChannelState {
    std::optional<TxReader> tx;
    NamedMutex distribution_mutex;
    OpenHandles handles;
    /// From a bit-rate change that may have reached the device, until the channel is stopped.
    std::atomic<bool> may_run{false};
    /// Set by `RefuseBaudrate`, taken by the next `NoteBaudrate`.
    std::atomic<bool> refused_untouched{false};
    /// The net's last closes so far. Raised under take_mutex, together with emptying the ring.
    std::atomic<std::uint32_t> closes{0};
    /// Held while frames are taken from the ring and while the net's last close empties it.
    std::mutex take_mutex;
  };

  void InitDevice();

  // hwc_commands.cpp
  void DispatchConfigCommand();
  std::optional<Result> Execute(CommandBlock& command);
  std::optional<Result> ExecuteOnChannel(Channel channel, CommandBlock& command);
  std::optional<Result> ExecuteOnDevice(CommandBlock& command);
  Result ChangeBaudrate(Channel channel, std::int32_t baud);
  bool LeavesNetAsItWas(Channel channel, Result result) const;
  Result ChangeBridge(Channel channel, const CommandBlock& command);
  Result AccessEeprom(CommandBlock& command);
  Result StartRecording(Channel channel, CommandBlock& command);
  Result SetSkip(Channel channel, Slot slot, std::uint32_t count);

  // hwc_open_close.cpp
  Result Open(CommandBlock& command);
  Result Close(Slot slot);
  Result StartDevice(Channel needed);
  void StopDevice();
  bool IsRunning() const;
  std::optional<Channel> ChannelForPort(std::uint32_t selector);
  std::optional<Channel> ChannelOfSlot(Slot slot) const;
  std::size_t OpenHandleCount() const;
  void ForgetAbandonedHandles(Slot except);
  void ForgetHandle(Channel channel, Slot slot);
  void LeaveNet(Channel channel, Slot slot);
  void ForgetNetFrames(Channel channel);
  void CloseOnChannel(Channel channel, Slot slot);
  void CreateHandleObjects(Slot slot, Channel channel);
  void ReleaseHandleObjects(Slot slot, Channel channel);

  // hwc_traffic.cpp
  bool RouteThroughCoupling(Frames frames, Channel channel, Origin origin);
  void Deliver(Frames frames, Channel channel);
  void ForwardBridgeFrames(Frames frames, Channel channel);
  void CountReceived(Frames frames, Channel channel);
  bool DeliverToHandle(Frames frames, Channel channel, OpenHandle& handle);
  bool AcknowledgesTransmit(const CanMessage& frame, const HandleData& data) const;
  PushResult PushHandleRxMessage(const CanMessage& frame, Slot slot, RxRingView& ring);

  // hwc.cpp
  void RaiseFlags(Channel channel, std::uint32_t raised, std::optional<Slot> about);
  void StartBusloadThread();
  void StopBusloadThread() { busload_thread_.Stop(kThreadStopLimit); }
  void MeasureBusload(Channel channel);
  double GetBitTime(Channel channel);

  DeviceContext& context_;
  std::array<ChannelState, kChannelCount> channels_;
  std::optional<CommandInbox> inbox_;
  SoftwareBridge bridge_;
  Recorder recorder_;
  WorkerThread busload_thread_;
  WorkerThread config_thread_;
};

/// Whether `echo` confirms `expected`. The TOLVA card does not echo the remote flag.
bool CompareTxAck(const CanMessage& expected, const CanMessage& echo, DeviceType type);

}  // namespace norvalib
