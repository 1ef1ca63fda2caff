#include "devices/cards/pc104_device.hpp"

#include "base/object_names.hpp"
#include "base/text_file.hpp"
#include "devices/cards/pc104_firmware.hpp"

namespace norvalib {

using namespace pc104;

namespace {

constexpr DeviceId kFirstDevice = 14;

// The bits of NetStatusWord.
constexpr std::uint32_t kWrongCardVersion = 2;
constexpr std::uint32_t kWrongDriverVersion = 4;

/// The word of FrameCounters for the error frames of channel 0; that of channel 1 follows.
constexpr std::size_t kErrorFrameCounter = 14;

constexpr Millis kBusyPause = 1ms;
constexpr Millis kReceivePeriod = 10ms;
constexpr Millis kSyncPeriod = 200ms;
constexpr Millis kSyncRetryPeriod = 50ms;

using TwoWords = std::array<std::uint8_t, 2 * kWordSize>;

}  // namespace

Result cPC104::OpenDriver() {
  driver_ = Machine().OpenDriver(kDriverPath, Sharing::Shared);
  if (!driver_) return ErrDeviceNotReady;
  const auto driver_version = ReadDriverVersion();
  if (!driver_version) return ErrDriverOpen;
  Info().DeviceVersion[1] = *driver_version;
  if (driver_version != kDriverVersion) MarkNets(kWrongDriverVersion);
  if (const Result result = MapCard(); result != CanOk) return result;

  if (CheckCardVersion() == CanOk && driver_version == kDriverVersion) {
    SetNets(&NetData::NetAvailable, {1, 1, 0});
  }
  // A card with the wrong firmware must take commands too, or it could never be updated.
  SetNets(&NetData::NetPresent, {1, 1, 0});
  StartConfigThread();
  return CanOk;
}

std::uint32_t cPC104::CardNumber() const { return DeviceIndex - kFirstDevice + 1; }

std::optional<std::uint32_t> cPC104::ReadDriverVersion() {
  TwoWords version{};
  if (!driver_->Control(Pc104IoctlGetVersion, {}, version)) return std::nullopt;
  return LoadLittle<std::uint32_t>(version) * 256 + LoadLittle<std::uint32_t>(version, kWordSize);
}

Result cPC104::MapCard() {
  std::array<std::uint8_t, kWordSize> count{};
  if (!driver_->Control(Pc104IoctlGetCardCount, {}, count)) return ErrDriverOpen;
  if (LoadLittle<std::uint32_t>(count) < CardNumber()) return ErrDeviceNotReady;

  TwoWords reply{};
  if (driver_->Control(Pc104IoctlMapCard, ControlWords(CardNumber(), 0), reply) < reply.size()) {
    return ErrDriverWindow;
  }
  auto window = Machine().OpenWindow(LoadLittle<std::uint32_t>(reply, kWordSize), kWindowSize);
  if (!window) return ErrDriverWindow;

  card_event_ = NamedEvent::Create(CardEventName(DeviceIndex), ResetMode::Manual);
  if (!card_event_) return ErrDriverEventCreate;
  const auto request = ControlWords(CardNumber(), driver_->EventToken(card_event_));
  if (!driver_->Control(Pc104IoctlRegisterEvent, request, reply)) return ErrDriverEventRegister;

  port_.emplace(Machine(), std::move(window));
  return CanOk;
}

Result cPC104::CheckCardVersion() {
  const auto version = port_->ResetAndIdentify();
  if (!version) return ErrDeviceNotReady;
  Info().DeviceVersion[1] = *version;
  if (version == kCardVersion) return CanOk;
  MarkNets(kWrongCardVersion);
  return ErrFirmwareVersion;
}

void cPC104::MarkNets(std::uint32_t status) {
  for (Channel channel = 0; channel < kCardChannels; ++channel) {
    InfoOf(channel).NetStatusWord |= status;
  }
}

Result cPC104::ResetHardware() {
  if (!port_) return ErrDeviceNotReady;
  if (port_->AskForIdent() != kCardVersion) return CheckCardVersion();
  Info().DeviceVersion[1] = kCardVersion;
  return CanOk;
}

Result cPC104::StartThreads() {
  if (!port_) return CanOk;
  // A thread that outlasted the last stop would go on with the state that is cleared here.
  if (StopThreads() != CanOk) return ErrGeneral;
  counter_wraps_ = 0;
  card_ready_ = false;
  overflow_acknowledged_ = false;
  card_lost_ = false;
  if (!StartTransmitThread(0) || !StartTransmitThread(1) ||
      !receive_thread_.Start([this] { ReceiveThread(); }, card_event_) ||
      !sync_thread_.Start([this] { SyncThread(); })) {
    StopThreads();
    return ErrGeneral;
  }
  SetNets(&NetData::NetOnline, {1, 1, 0});
  SetNets(&NetData::NetReady, {1, 1, 0});
  return CanOk;
}

Result cPC104::StopThreads() {
  const bool ended =
      StopAll({&transmit_threads_[0], &transmit_threads_[1], &receive_thread_, &sync_thread_},
              kThreadStopLimit);
  SetNets(&NetData::NetReady, {0, 0, 0});
  return ended ? CanOk : ErrGeneral;
}

Result cPC104::SetBaudrate(Channel channel, std::int32_t baud) {
  const auto timing = TimingOf(baud);
  if (!timing) return RefuseBaudrate(channel, ErrGeneral);
  if (channel >= kCardChannels) return RefuseBaudrate(channel, ErrAccessFailed);
  // The other channel may be in the middle of a frame.
  const std::lock_guard lock(write_lock_);
  for (const Pc104Frame& command : SetupCommands(channel, baud, *timing)) port_->Write(command);
  return CanOk;
}

Result cPC104::GetBitTiming(std::int32_t baud) {
  const auto timing = TimingOfIndex(static_cast<std::uint32_t>(baud));
  return timing ? Result{*timing} : ErrGeneral;
}

Result cPC104::FlashDevice(const std::string& file) {
  const auto bytes = ReadWholeFile(file);
  const auto image = bytes ? ParseFirmwareHeader(*bytes) : std::nullopt;
  return image ? DownloadFirmware(*port_, *image) : ErrGeneral;
}

bool cPC104::StartTransmitThread(Channel channel) {
  WorkerThread& thread = transmit_threads_[channel];
  const auto send = [this, channel, &thread](Frames frames, const TxTake& take) {
    while (!TryTransmit(frames, channel, take) && thread.Pause(kBusyPause)) {
    }
  };
  return StartTransmitPump(thread, {.channel = channel, .batch = kTransmitBatch, .send = send});
}

bool cPC104::TryTransmit(Frames frames, Channel channel, const TxTake& take) {
  const std::lock_guard lock(write_lock_);
  if (ClosedSince(take)) return true;
  if (!port_->AcceptsFrames(channel)) return false;
  for (const CanMessage& frame : frames) port_->Write(EncodeFrame(frame, channel));
  return true;
}

// A write that the transmit thread began before the close has ended once write_lock_ is free, and
// the next one finds the net closed and gives its frames up.
Result cPC104::StopChannel(Channel) {
  AwaitRelease(write_lock_, kThreadStopLimit);
  return CanOk;
}

void cPC104::ReceiveThread() {
  while (receive_thread_.Running()) {
    card_event_.Wait(kReceivePeriod);
    card_event_.Reset();
    do {
      if (!overflow_acknowledged_ && port_->HasOverflowed()) AcknowledgeOverflow();
    } while (receive_thread_.Running() && ReceiveOne());
  }
}

void cPC104::AcknowledgeOverflow() {
  overflow_acknowledged_ = true;
  ReportNetError(0, NetError::Overflow);
  ReportNetError(1, NetError::Overflow);
  const std::lock_guard lock(write_lock_);
  port_->Write(kAcknowledgeOverflowCommand);
}

/// False when there is nothing more to read for now.
bool cPC104::ReceiveOne() {
  const std::lock_guard lock(read_lock_);
  if (!port_->HasData()) return false;
  const Pc104Frame words = port_->ReadFrame();
  // Read as a frame, the floating bus would be a controller event of channel 1.
  if (IsFloatingBus(words)) {
    ReportCardLost();
    return false;
  }
  card_lost_ = false;
  switch (const std::uint32_t id = IdentifierOf(words)) {
    case kControllerEvent: HandleControllerEvent(words); break;
    case kCardReadyEvent: card_ready_ = true; break;
    case kCounterWrapEvent: ++counter_wraps_; break;
    case kFlowReleasedEvent: overflow_acknowledged_ = false; break;
    default:
      if (id < kFirstEvent) DeliverFrame(DecodeFrame(words, counter_wraps_), SourceOf(words));
  }
  return true;
}

/// Once for each time that the card goes.
void cPC104::ReportCardLost() {
  if (card_lost_) return;
  card_lost_ = true;
  for (Channel channel = 0; channel < kCardChannels; ++channel) {
    ReportNetError(channel, NetError::DeviceLost);
  }
}

// This card's transmitted frames are counted by their echoes, and remote frames add no bytes.
void cPC104::DeliverFrame(const CanMessage& frame, Channel channel) {
  CanMessage counted = frame;
  counted.type &= ~CanTypeEcho;
  if (IsRemote(frame)) counted.length = 0;
  CountFrameStatistics(counted, channel,
                       IsEcho(frame) ? Direction::Transmitted : Direction::Received);
  DistributeReceivedMessages(frame, channel);
}

void cPC104::HandleControllerEvent(const Pc104Frame& words) {
  const Channel channel = SourceOf(words);
  const ControllerReport report = DecodeControllerEvent(words);
  if (report.error_frame) {
    NetOf(channel).NetErrorWord = report.error_word;
    ++Info().FrameCounters[kErrorFrameCounter + channel];
    const CanMessage frame{.id = kControllerEvent,
                           .type = CanTypeExtended,
                           .timestamp = TimestampOf(words, counter_wraps_)};
    DistributeReceivedMessages(frame, channel);
  }
  if (report.bus_off) {
    ++NetOf(channel).NetControllerStatus;
    ReportNetError(channel, NetError::BusOff);
  }
  if (report.bus_error) ReportNetError(channel, NetError::BusError);
}

void cPC104::SyncThread() {
  SyncPoint last;
  while (sync_thread_.Pause(Synchronise(last) ? kSyncPeriod : kSyncRetryPeriod)) {
  }
}

/// False when the driver has no sample.
bool cPC104::Synchronise(SyncPoint& last) {
  SyncReply reply{};
  SyncPoint now;
  {
    const std::scoped_lock locks(write_lock_, read_lock_, Pc104WindowLock());
    if (!driver_->Control(Pc104IoctlReadSync, SyncReply{}, reply)) return false;
    now.wraps = counter_wraps_;
  }
  const SyncSample sample = SyncSampleOf(reply, CardNumber());
  if (sample.host_time == 0) return false;
  if (!card_ready_) return true;

  now.counter = sample.counter;
  // The counter has wrapped, but the card's event about it is still on its way.
  if (last.wraps == now.wraps && last.counter > now.counter) ++now.wraps;
  last = now;
  if (const NamedLock lock = WaitNamedMutex(kSyncMutexName)) {
    for (Channel channel = 0; channel < kChannelCount; ++channel) {
      NetOf(channel).NetSyncRecord.device_time = TimeOf(now.wraps, now.counter);
      NetOf(channel).NetSyncRecord.host_time = sample.host_time;
    }
  }
  return true;
}

}  // namespace norvalib
