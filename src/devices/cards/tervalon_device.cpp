#include "devices/cards/tervalon_device.hpp"

namespace norvalib {

using namespace tervalon;

namespace {

constexpr std::uint32_t kRunningState = 8;

constexpr std::uint32_t kStartPasses = 1000;
constexpr Millis kStartStep = 1ms;
constexpr std::size_t kTransmitBatch = 64;
constexpr std::size_t kReceiveBatch = 40;
constexpr Millis kRingFullPause = 1ms;
constexpr Millis kStatusPeriod = 5ms;

// The words of FrameCounters that follow the firmware's counters. Add the channel.
constexpr std::size_t kStateCounter = 12;
constexpr std::size_t kErrorCounter = 14;

/// For a thread whose turn the firmware denies. That is over within microseconds unless the card is
/// dead, and a dead card is not to keep a processor busy.
class BackOff {
 public:
  void Wait() { SleepFor(++denials_ <= kYields ? 0ms : 1ms); }
  void Reset() { denials_ = 0; }

 private:
  static constexpr std::uint64_t kYields = 100;
  std::uint64_t denials_ = 0;
};

}  // namespace

TervalonDevice::TervalonDevice(DeviceContext& context, DeviceId index, const MemoryLayout& layout,
                               const TervalonLimits& limits)
    : cHWC(context, index, DeviceType::Tervalon), layout_(layout), limits_(limits) {}

void TervalonDevice::EndThreads() {
  retry_thread_.Stop(kForever);
  StopWorkers(kForever);
}

// ---- Life cycle ----

Result TervalonDevice::OpenDriver() {
  const Opening opening = TryOpen();
  if (opening.retry_message) {
    Log().LogStatus(LogDevice::Tervalon, "%s", opening.retry_message);
    retry_thread_.Start([this] { DriverRetryThread(); });
  }
  return opening.result;
}

TervalonDevice::Opening TervalonDevice::TryOpen() {
  const Opening opening = OpenCard();
  if (opening.result != CanOk) return opening;
  driver_opened_ = true;
  StartConfigThread();
  SetNets(&NetData::NetAvailable, {1, 1, 0});
  SetNets(&NetData::NetPresent, {1, 1, 0});
  Log().LogStatus(LogDevice::Tervalon, "Driver successfully opened");
  return opening;
}

void TervalonDevice::DriverRetryThread() {
  while (TryOpen().result != CanOk && retry_thread_.Pause(limits_.retry_period)) {
  }
}

Result TervalonDevice::ShutdownDevice() {
  retry_thread_.Stop(kForever);
  return CanOk;
}

Result TervalonDevice::ResetHardware() {
  Log().LogStatus(LogDevice::Tervalon, "Reset Hardware");
  if (driver_opened_) return RestartFirmware();
  LogFailure("Reset Hardware: Hardware not available");
  return ErrDeviceNotReady;
}

Result TervalonDevice::StartThreads() {
  if (!driver_opened_) return CanOk;
  Log().LogStatus(LogDevice::Tervalon, "Starting Threads");
  PrepareWorkers();
  if (!StartTransmitThread(0) || !StartTransmitThread(1) ||
      !receive_thread_.Start([this] { ReceiveThread(); }, hardware_event_) ||
      !status_thread_.Start([this] { StatusThread(); })) {
    StopWorkers(kThreadStopLimit);
    return ErrGeneral;
  }
  SetNets(&NetData::NetOnline, {1, 1, 0});
  SetNets(&NetData::NetReady, {1, 1, 0});
  return CanOk;
}

Result TervalonDevice::StopThreads() {
  Log().LogStatus(LogDevice::Tervalon, "Stopping Threads");
  const bool ended = StopWorkers(kThreadStopLimit);
  for (Channel channel = 0; channel < kCardChannels; ++channel) {
    Log().LogStatus(LogDevice::Tervalon, "Stopping TX-Thread (CH%u)", channel);
  }
  SetNets(&NetData::NetReady, {0, 0, 0});
  return ended ? CanOk : ErrGeneral;
}

bool TervalonDevice::StopWorkers(Millis limit) {
  return StopAll({&status_thread_, &card_channels_[0].transmit_thread,
                  &card_channels_[1].transmit_thread, &receive_thread_},
                 limit);
}

void TervalonDevice::PublishVersions(std::uint32_t hardware, std::uint32_t firmware) {
  Info().DeviceVersion[0] = hardware;
  Info().DeviceVersion[1] = firmware;
  Info().DeviceState = kRunningState;
}

void TervalonDevice::LogFailure(const std::string& message) const {
  Log().LogTrigger(TriggerGroup::Hardware, LogDevice::Tervalon, "%s", message.c_str());
}

void TervalonDevice::LogOpenFailure(Result result) const {
  LogFailure(Format("Error on OpenDriver 0x%X", static_cast<unsigned>(result)));
}

// ---- Bit rate ----

Result TervalonDevice::SetBaudrate(Channel channel, std::int32_t baud) {
  ClearWords(Shared().PciTrace.write_index);
  Log().LogStatus(LogDevice::Tervalon, "Set Baudrate");
  if (channel >= kCardChannels || baud >= std::ssize(TervalonBitTiming)) {
    return RefuseBaudrate(channel, ErrAccessFailed);
  }
  if (!RequestChannelStart(channel, baud)) {
    LogFailure("Set Baudrate failed, Waiting Arbitration(STATUS) failed");
    return RefuseBaudrate(channel, ErrAccessFailed);
  }
  if (!AwaitChannelStart(channel)) {
    LogFailure("Set Baudrate failed, No Startflag received");
    return ErrAccessFailed;
  }
  card_channels_[channel].configured = true;
  for (ChannelState& state : card_channels_) state.synchroniser.Reset();
  return CanOk;
}

bool TervalonDevice::AwaitChannelStart(Channel channel) {
  unsigned passes = 0;
  const bool started = Spin(kStartPasses, [&] {
    SleepFor(kStartStep);
    ++passes;
    const std::lock_guard lock(card_lock_);
    return HasChannelStarted(channel);
  });
  Log().LogStatus(LogDevice::Tervalon, "Retries to get Arbitration (STATUS) %u", passes);
  return started;
}

Result TervalonDevice::GetBitTiming(std::int32_t baud) {
  const auto index = static_cast<std::uint32_t>(baud);
  return index < TervalonBitTiming.size() ? static_cast<Result>(TervalonBitTiming[index].word) : 0;
}

// ---- Transmitting ----

bool TervalonDevice::StartTransmitThread(Channel channel) {
  if (LogsTransmitStart(channel)) {
    Log().LogStatus(LogDevice::Tervalon, "Starting TX-Thread (CH%u)", channel);
  }
  const auto send = [this, channel](std::span<CanMessage> frames, const TxTake& take) {
    Transmit(frames, channel, take);
  };
  return StartTransmitPump(card_channels_[channel].transmit_thread,
                           {.channel = channel, .batch = kTransmitBatch, .send = send});
}

void TervalonDevice::Transmit(std::span<CanMessage> frames, Channel channel, const TxTake& take) {
  const WorkerThread& thread = card_channels_[channel].transmit_thread;
  BackOff back_off;
  while (!frames.empty() && thread.Running()) {
    switch (WriteTxRing(frames, channel, take)) {
      case RingAccess::Done: break;
      case RingAccess::Full: thread.Pause(kRingFullPause); break;
      case RingAccess::Denied: back_off.Wait(); break;
    }
  }
}

/// Takes what it has written off the front of `frames`, or all of them once their net has had its
/// last close since they were taken. Full when it wrote nothing.
TervalonDevice::RingAccess TervalonDevice::WriteTxRing(std::span<CanMessage>& frames,
                                                       Channel channel, const TxTake& take) {
  const std::lock_guard lock(card_lock_);
  if (ClosedSince(take)) {
    frames = {};
    return RingAccess::Done;
  }
  if (!MayTransmit(channel)) return RingAccess::Full;
  const ChannelRings rings(Memory(), layout_, channel);
  const bool granted = RequestRing(channel, Direction::Transmitted);
  const std::size_t room = granted ? rings.GetTxFree() : 0;

  std::uint8_t& echo_slot = card_channels_[channel].next_echo_slot;
  std::size_t written = 0;
  for (CanMessage& frame : frames.first(std::min(room, frames.size()))) {
    frame.flags = echo_slot;
    if (!rings.Push(ConvertToRingEntry(frame))) break;
    OnTransmitted(channel, frame);
    CountSent(frame, channel);
    ++echo_slot;
    ++written;
  }
  ReleaseRing(channel, Direction::Transmitted);

  frames = frames.subspan(written);
  if (!granted) return RingAccess::Denied;
  return written > 0 ? RingAccess::Done : RingAccess::Full;
}

// A write that the transmit thread began before the close has ended once card_lock_ is free, and
// the next one finds the net closed and gives its frames up. What the card's ring holds already may
// still go out.
Result TervalonDevice::StopChannel(Channel) {
  AwaitRelease(card_lock_, kThreadStopLimit);
  return CanOk;
}

void TervalonDevice::CountSent(const CanMessage& frame, Channel channel) {
  if (const Net net = NetNumber(channel); net < kTracedNets) {
    ++Shared()
          .DebugCounters[net + (IsRemote(frame) ? kRemoteFramesSentByNet : kDataFramesSentByNet)];
  }
}

// ---- Receiving ----

void TervalonDevice::ReceiveThread() {
  Log().LogStatus(LogDevice::Tervalon, "Starting RX-Thread");
  BackOff back_off;
  while (receive_thread_.Running()) {
    const std::array last = {ReadRxRing(0), ReadRxRing(1)};
    if (std::ranges::count(last, RingAccess::Full) > 0) continue;
    if (std::ranges::count(last, RingAccess::Denied) > 0) {
      back_off.Wait();
    } else {
      back_off.Reset();
      AwaitInterrupt();
    }
  }
}

/// Full when the batch was, so that entries may be left for which no interrupt will come.
TervalonDevice::RingAccess TervalonDevice::ReadRxRing(Channel channel) {
  std::array<CanMessage, kReceiveBatch> batch;
  std::size_t count = 0;
  {
    const std::lock_guard lock(card_lock_);
    if (!MayHaveReceived(channel)) return RingAccess::Done;
    const bool granted = RequestRing(channel, Direction::Received);
    if (granted) {
      ChannelRings(Memory(), layout_, channel).Drain([&](const C167RingEntry& entry) {
        if (const auto frame = TakeEntry(channel, entry)) batch[count++] = *frame;
        return count < batch.size();
      });
    }
    ReleaseRing(channel, Direction::Received);
    if (!granted) return RingAccess::Denied;
  }

  const auto frames = std::span(batch).first(count);
  if (Settings().SynchronizeTimestamp) {
    for (CanMessage& frame : frames)
      card_channels_[channel].synchroniser.SyncMessageTimestamp(frame);
  }
  DistributeReceivedMessages(frames, channel);
  return count == batch.size() ? RingAccess::Full : RingAccess::Done;
}

// ---- Status ----

void TervalonDevice::StatusThread() {
  const auto poll = [this] {
    const std::lock_guard lock(card_lock_);
    return PollStatus();
  };
  poll();  // What happened before the start is not reported.
  StatusCodes reported{};
  while (status_thread_.Pause(kStatusPeriod)) {
    if (const auto codes = poll()) ReportStatus(*codes, reported);
  }
}

void TervalonDevice::ReportStatus(const StatusCodes& codes, StatusCodes& reported) {
  for (Channel channel = 0; channel < kCardChannels; ++channel) {
    if (DeviceIndex == 0) Shared().Handles.TervalonStatusWord[channel] = codes[channel];
    if (!card_channels_[channel].configured || codes[channel] == reported[channel]) continue;
    reported[channel] = codes[channel];
    ReportNetError(channel, NetError{codes[channel]});
  }
}

std::uint32_t TervalonDevice::TakeChannelStatus(Channel channel) {
  const auto read = [&](std::size_t word) { return Memory().Read32(BlockWord(channel, word)); };
  auto& counters = Info().FrameCounters;
  for (std::size_t i = 0; i < kCountersPerChannel; ++i) {
    counters[channel * kCountersPerChannel + i] = read(kFirstCounterWord + i * kWordSize);
  }
  counters[kStateCounter + channel] = read(kStateWord);
  NetOf(channel).NetErrorWord = counters[kErrorCounter + channel] = read(kErrorWord);

  const std::uint32_t control = read(kControlWord);
  std::uint32_t code = 0;
  for (const ChannelEvent& event : kChannelEvents) {
    if (!(control & event.bit)) continue;
    ClearBits(Memory(), BlockWord(channel, kControlWord), event.bit);
    code |= event.code;
  }
  if (code & CanStatusBusOff) ++NetOf(channel).NetControllerStatus;
  return code;
}

}  // namespace norvalib
