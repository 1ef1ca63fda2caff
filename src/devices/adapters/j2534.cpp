#include "core/bit_timing.hpp"
#include "devices/adapters/adapter.hpp"
#include "devices/adapters/adapters.hpp"
#include "devices/adapters/j2534_interface.hpp"
#include "devices/adapters/supervisor.hpp"

namespace norvalib {
namespace {

using j2534::Word;

constexpr DeviceId kFirstDevice = 56;
constexpr Channel kChannels = 2;

constexpr std::size_t kBatch = 10;
constexpr Millis kTransmitPeriod = 10ms;
constexpr Word kReadTimeoutMs = 10;
constexpr Word kDelayedWriteTimeoutMs = 100;
constexpr Millis kBitRateChangePause = 100ms;
constexpr Millis kReopenPause = 100ms;

/// Answered here, not by the interface. Bytes 2 and 3 hold the channels' delays in half ms.
constexpr std::uint8_t kSetDelaysInstruction = 182;

/// The four channels of an interface are two device indexes, which have this in common.
struct OpenAttempt {
  std::atomic<std::uint32_t> tick{0};
  /// Not before the first attempt: the tick alone would hold off every open just after boot.
  std::atomic<bool> failed{false};

  Millis Age() const { return Millis(SystemMilliseconds() - tick); }
};

std::size_t PairOf(DeviceId device) { return (device - kFirstDevice) / 2; }

/// Only while the device table is built.
std::shared_ptr<OpenAttempt> LastAttemptOfPair(DeviceId device) {
  static std::array<std::weak_ptr<OpenAttempt>, 2> attempts;
  auto attempt = attempts[PairOf(device)].lock();
  if (!attempt) attempts[PairOf(device)] = attempt = std::make_shared<OpenAttempt>();
  return attempt;
}

/// Two channels of a pass-through interface, which is opened by name when it is first probed.
///
/// While the interface is lost its nets are not ready but stay online, so that the last close
/// still stops the device.
class CJ2534_VMK final : public LibraryAdapter<j2534::PassThruDll> {
 public:
  CJ2534_VMK(DeviceContext& context, DeviceId index, J2534Limits limits);

  Result CheckHardware() override;
  Result StartThreads() override;
  std::uint32_t GetChannelCount() override { return kChannels; }
  Result StopChannel(Channel channel) override;
  Result StopThreads() override;
  void OnIdle() override;
  Result ShutdownDevice() override;
  Result SetBaudrate(Channel channel, std::int32_t baud) override;
  bool SetTxDelay(Channel channel, std::uint32_t delay) override;
  Result ExecuteInstruction(InstructionBlock& block) override;
  Result GetHWSerialNumber(SerialNumber& serial) override;

 private:
  struct Link {
    bool connected = false;
    j2534::Connection send = 0, receive = 0;
    std::optional<Word> bit_rate;  ///< What the supervisor sets again.
    CSyncTimestamp timebase{0.000001, 4'294.967296, true};
    std::vector<j2534::Message> outgoing;
  };

  Word ProtocolOf(Channel channel) const {
    return j2534::kFirstCanProtocol + DeviceIndex % 2 * kChannels + channel;
  }

  struct Written {
    std::size_t taken;  ///< By the library.
    /// By a loss, or by a stop while the interface had no room. A stop comes for a loss that the
    /// receive thread saw as much as for the end of the channel.
    bool cut_short;
  };

  void PumpFrames(Channel channel);
  bool SendBatch(Channel channel, Frames frames, Millis delay, const TxTake& take);
  Written Write(Channel channel, std::span<j2534::Message> messages, Word timeout);
  void Receive(Channel channel) override;
  void Deliver(Channel channel, const j2534::Message& message);

  void TakeDown();
  bool BringUp();

  std::string GetJ2534DeviceName() const;
  void ClearJ2534DeviceNames() const;
  j2534::Payload SetDelays(j2534::Payload instruction);

  // Under mutex_.
  Result OpenJ2534Device();
  Result OpenByName();
  Result StartInterface();
  void CloseJ2534Device();
  bool ConnectChannel(Channel channel, Word bit_rate);
  bool StartChannel(Channel channel);
  bool ChangeBitRate(Channel channel, Word bit_rate);
  void DisconnectChannel(Channel channel);

  const J2534Limits limits_;
  const std::shared_ptr<OpenAttempt> last_attempt_;

  /// Keeps commands and the supervisor apart. The channels' threads never take it.
  std::mutex mutex_;
  std::optional<j2534::Interface> interface_;
  std::array<Link, kChannels> links_;
  Supervisor supervisor_;
};

CJ2534_VMK::CJ2534_VMK(DeviceContext& context, DeviceId index, J2534Limits limits)
    : LibraryAdapter(context, index, DeviceType::J2534, kTwoNets),
      limits_(limits),
      last_attempt_(LastAttemptOfPair(index)) {
  SetNets(&NetData::NetAvailable, kTwoNets);
}

// ---- Life cycle ----

Result CJ2534_VMK::CheckHardware() {
  ClearJ2534DeviceNames();
  const std::lock_guard lock(mutex_);
  return OpenJ2534Device();
}

Result CJ2534_VMK::StartThreads() {
  const std::lock_guard lock(mutex_);
  if (const Result started = StartInterface(); started != CanOk) return started;
  const bool watched = supervisor_.Start({.take_down = [this] { TakeDown(); },
                                          .bring_up = [this] { return BringUp(); },
                                          .retry_pause = kReopenPause});
  if (watched) return GoOnline(kTwoNets);
  CloseJ2534Device();
  return ErrAccessFailed;
}

Result CJ2534_VMK::StopChannel(Channel channel) {
  if (!served_[channel]) return CanOk;
  const std::lock_guard lock(mutex_);
  links_[channel].bit_rate.reset();
  // Ends the transmitter, so that nothing that the net wrote goes out once the close has returned.
  // Kept frames that it wrote are void; those bridged from an open net stay for the next
  // connection.
  DisconnectChannel(channel);
  return CanOk;
}

Result CJ2534_VMK::StopThreads() {
  supervisor_.Stop();
  const std::lock_guard lock(mutex_);
  CloseJ2534Device();
  for (Channel channel = 0; channel < kChannels; ++channel) {
    links_[channel].bit_rate.reset();
    DropUnsent(channel);
  }
  ClearJ2534DeviceNames();
  return CanOk;
}

void CJ2534_VMK::OnIdle() {
  const std::lock_guard lock(mutex_);
  if (interface_ && !NetOf(0).NetOnline && last_attempt_->Age() > limits_.idle) CloseJ2534Device();
}

Result CJ2534_VMK::ShutdownDevice() {
  // It would take the close for a loss, and open the interface again.
  supervisor_.Stop(kThreadStopLimit);
  const std::lock_guard lock(mutex_);
  CloseJ2534Device();
  return CanOk;
}

void CJ2534_VMK::TakeDown() {
  const std::lock_guard lock(mutex_);
  SetNets(&NetData::NetReady, {0, 0, 0});
  for (Channel channel = 0; channel < kChannels; ++channel) {
    ReportNetError(channel, NetError::DeviceLost);
  }
  CloseJ2534Device();
}

bool CJ2534_VMK::BringUp() {
  const std::lock_guard lock(mutex_);
  if (StartInterface() != CanOk) return false;
  for (Channel channel = 0; channel < kChannels; ++channel) {
    const Link& link = links_[channel];
    if (!link.bit_rate || link.connected || ConnectChannel(channel, *link.bit_rate)) continue;
    CloseJ2534Device();
    return false;
  }
  return GoOnline(kTwoNets) == CanOk;
}

// ---- The interface ----

std::string CJ2534_VMK::GetJ2534DeviceName() const {
  const std::string name = Shared().Nets.J2534DeviceName[PairOf(DeviceIndex)].Load();
  return name.empty() ? ReadJ2534DeviceName(PairOf(DeviceIndex)) : name;
}

void CJ2534_VMK::ClearJ2534DeviceNames() const {
  if (Shared().Nets.J2534NamesPid != 0) return;
  for (auto& name : Shared().Nets.J2534DeviceName) name.Store("");
}

Result CJ2534_VMK::OpenJ2534Device() {
  if (last_attempt_->failed && last_attempt_->Age() <= limits_.reopen) return ErrDeviceNotReady;
  const Result result = OpenByName();
  if (result != CanOk) last_attempt_->failed = true;
  return result;
}

Result CJ2534_VMK::OpenByName() {
  const std::string name = GetJ2534DeviceName();
  if (name.empty()) return ErrNotApplicable;
  if (interface_ && (interface_->Name() == name || links_[0].connected || links_[1].connected)) {
    return CanOk;
  }
  interface_.reset();
  if (library_.Load(j2534::kLibrary) != CanOk) return j2534::kNotSupported;

  Word device = 0;
  const bool opened = library_->Open(name.c_str(), &device) == j2534::kSuccess;
  last_attempt_->tick = SystemMilliseconds();
  last_attempt_->failed = !opened;
  if (!opened) {
    ReleaseLibrary();
    return ErrDeviceNotReady;
  }
  interface_.emplace(*library_, device, name);
  return CanOk;
}

/// Gives one of our codes, or the library's own, which are positive.
Result CJ2534_VMK::StartInterface() {
  ClearJ2534DeviceNames();
  if (const Result opened = OpenJ2534Device(); opened != CanOk) return opened;
  Word version = 0;
  const j2534::Status status = interface_->ReadFirmwareVersion(version);
  Info().DeviceFirmwareInfo = version;
  if (status != j2534::kSuccess) CloseJ2534Device();
  return status;
}

void CJ2534_VMK::CloseJ2534Device() {
  Adapter::StopThreads();
  for (Channel channel = 0; channel < kChannels; ++channel) DisconnectChannel(channel);
  interface_.reset();
  ReleaseLibrary();
}

// ---- Channels ----

Result CJ2534_VMK::SetBaudrate(Channel channel, std::int32_t baud) {
  if (BaudIndexOf(baud) >= j2534::kBitRates.size() || !served_[channel]) return ErrInvalidParameter;
  const Word bit_rate = j2534::kBitRates[BaudIndexOf(baud)];
  const std::lock_guard lock(mutex_);
  // Lost, so that the reconnect is still to set the rate that the net keeps.
  if (!interface_) return RefuseBaudrate(channel, ErrAccessFailed);
  Link& link = links_[channel];
  // After a failure the net has no bit rate, and a reconnect must not give it one.
  link.bit_rate.reset();
  if (!(link.connected ? ChangeBitRate(channel, bit_rate) : ConnectChannel(channel, bit_rate))) {
    return ErrAccessFailed;
  }
  link.bit_rate = bit_rate;
  return CanOk;
}

/// A channel runs at the rate of the last connection that was made to it.
bool CJ2534_VMK::ChangeBitRate(Channel channel, Word bit_rate) {
  const auto temporary = interface_->ConnectCan(ProtocolOf(channel), bit_rate);
  if (!temporary) return false;
  Machine().Pause(kBitRateChangePause);
  library_->Disconnect(*temporary);
  return true;
}

bool CJ2534_VMK::ConnectChannel(Channel channel, Word bit_rate) {
  if (!StopWorkers(channel)) return false;
  const Word protocol = ProtocolOf(channel);
  const auto send = interface_->ConnectCan(protocol, bit_rate);
  if (!send) return false;
  const auto receive = interface_->ConnectCan(protocol, bit_rate);
  if (!receive) {
    library_->Disconnect(*send);
    return false;
  }
  Link& link = links_[channel];
  link.send = *send;
  link.receive = *receive;
  link.connected = true;
  if (interface_->PassAllFrames(*receive, protocol) && StartChannel(channel)) return true;
  DisconnectChannel(channel);
  return false;
}

bool CJ2534_VMK::StartChannel(Channel channel) {
  links_[channel].timebase.Reset();
  links_[channel].outgoing.resize(kBatch);
  StoreTxDelay(channel, 0);
  return StartReceiver(channel) &&
         Transmitter(channel).Start([this, channel] { PumpFrames(channel); }, TxEvent(channel));
}

void CJ2534_VMK::DisconnectChannel(Channel channel) {
  Link& link = links_[channel];
  if (!std::exchange(link.connected, false)) return;
  StopWorkers(channel);
  library_->Disconnect(link.receive);
  library_->Disconnect(link.send);
}

// ---- Commands ----

bool CJ2534_VMK::SetTxDelay(Channel channel, std::uint32_t delay) {
  StoreTxDelay(channel, delay);
  return true;
}

Result CJ2534_VMK::ExecuteInstruction(InstructionBlock& block) {
  j2534::Payload instruction{};
  static_assert(instruction.size() == CanInstructionWords);
  std::ranges::copy(block, instruction.begin());

  const std::lock_guard lock(mutex_);
  std::optional<j2534::Payload> result;
  if (instruction[0] == kSetDelaysInstruction) {
    result = SetDelays(instruction);
  } else if (interface_) {
    result = interface_->Instruct(instruction);
  }
  if (!result) return ErrGeneral;
  std::ranges::copy(*result, block.begin());
  return CanOk;
}

j2534::Payload CJ2534_VMK::SetDelays(j2534::Payload instruction) {
  constexpr std::size_t kOutcomeAt = 1, kDelaysAt = 2;
  constexpr std::uint8_t kDone = 255;
  for (Channel channel = 0; channel < kChannels; ++channel) {
    const std::uint32_t halves = std::exchange(instruction[kDelaysAt + channel], 0);
    StoreTxDelay(channel, halves == 0 ? 0 : halves / 2 + 1);
  }
  instruction[kOutcomeAt] = kDone;
  return instruction;
}

Result CJ2534_VMK::GetHWSerialNumber(SerialNumber& serial) {
  const std::lock_guard lock(mutex_);
  serial = SplitSerial(interface_ ? interface_->SerialNumber().value_or(0) : 0);
  return CanOk;
}

// ---- Traffic ----

/// With a delay, a frame leaves the queue only when its turn has come. Once the interface is lost
/// nothing more leaves it, so that what is still queued goes out when the interface is back.
void CJ2534_VMK::PumpFrames(Channel channel) {
  std::array<CanMessage, kBatch> frames;
  const NamedEvent& queued = TxEvent(channel);
  TxTake take;
  while (Transmitter(channel).Running()) {
    const Millis delay = TxDelay(channel);
    const auto batch = std::span(frames).first(delay == 0ms ? kBatch : 1);
    if (const std::size_t count = TakeTransmitMessages(channel, batch, take)) {
      if (!SendBatch(channel, batch.first(count), delay, take)) return;
    } else if (queued.Wait(kTransmitPeriod)) {
      queued.Reset();
    }
  }
}

/// False when the write was cut short. What the library did not take is kept for the next
/// connection.
bool CJ2534_VMK::SendBatch(Channel channel, Frames frames, Millis delay, const TxTake& take) {
  const auto messages = std::span(links_[channel].outgoing).first(frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    j2534::Encode(frames[i], ProtocolOf(channel), messages[i]);
  }
  const Written written = Write(channel, messages, delay == 0ms ? 0 : kDelayedWriteTimeoutMs);
  CountFrameStatistics(frames.first(written.taken), channel, Direction::Transmitted);
  if (written.cut_short) {
    KeepUnsent(channel, frames.subspan(written.taken), take);
    return false;
  }
  if (delay > 0ms) Machine().Pause(delay);
  return true;
}

CJ2534_VMK::Written CJ2534_VMK::Write(Channel channel, std::span<j2534::Message> messages,
                                      Word timeout) {
  std::size_t taken = 0;
  for (;;) {
    const auto rest = messages.subspan(taken);
    auto count = static_cast<Word>(rest.size());
    const auto status = library_->Write(links_[channel].send, rest.data(), &count, timeout);
    if (status == j2534::kSuccess) return {messages.size(), false};
    if (j2534::SaysDeviceLost(status)) {
      supervisor_.ReportLoss();
      return {taken, true};
    }
    // Only these two leave the count of the messages that went out.
    if (status == j2534::kBufferFull || status == j2534::kTimeout) {
      taken += std::min<std::size_t>(count, rest.size());
    }
    if (status != j2534::kBufferFull || taken == messages.size()) return {taken, false};
    if (!Transmitter(channel).Pause(kRetryPause)) return {taken, true};
  }
}

void CJ2534_VMK::Receive(Channel channel) {
  j2534::Message message{};
  Word count = 1;
  const auto status = library_->Read(links_[channel].receive, &message, &count, kReadTimeoutMs);
  if (status == j2534::kSuccess || status == j2534::kBufferOverflow) {
    if (count != 0) Deliver(channel, message);
    if (status == j2534::kBufferOverflow) ReportNetError(channel, NetError::Overflow);
  } else if (status != j2534::kTimeout && status != j2534::kBufferEmpty) {
    if (j2534::SaysDeviceLost(status)) supervisor_.ReportLoss();
    Receiver(channel).Pause(kRetryPause);
  }
}

void CJ2534_VMK::Deliver(Channel channel, const j2534::Message& message) {
  auto frame = j2534::Decode(message);
  if (!frame) return;
  if (Settings().SynchronizeTimestamp) {
    links_[channel].timebase.SyncMessageTimestamp(*frame);
  } else {
    frame->timestamp = j2534::ToTimeUnits(frame->timestamp);
  }
  CountFrameStatistics(*frame, channel, Direction::Received);
  DistributeReceivedMessages(*frame, channel);
}

}  // namespace

std::unique_ptr<cHWC> MakeJ2534With(DeviceContext& context, DeviceId index, J2534Limits limits) {
  return std::make_unique<CJ2534_VMK>(context, index, limits);
}

std::unique_ptr<cHWC> MakeJ2534(DeviceContext& context, DeviceId index) {
  return MakeJ2534With(context, index, {});
}

}  // namespace norvalib
