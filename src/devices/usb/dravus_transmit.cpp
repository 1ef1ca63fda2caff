// The two threads that write, and what all four pipe threads do about a failed transfer.

#include "base/wait.hpp"
#include "devices/usb/dravus.hpp"

namespace norvalib::usb {
namespace {

constexpr std::uint32_t kMostErrorsInARow = 5;
constexpr Millis kIdlePeriod = 100ms;
constexpr Millis kCommandGap = 1ms;
constexpr Millis kHoldLimit = 3s;
/// For the device to consume what it may still hold, while it is not known whether it does.
constexpr Millis kDoubtLimit = 1s;

constexpr auto kIdleBytes = [] {
  std::array<std::uint8_t, kMaxTransferSize> bytes{};
  bytes.fill(kIdleByte);
  return bytes;
}();

/// For a write of a closed net's frames that the device holds: not so long that it holds up the
/// commands of the device's other nets.
constexpr Millis kHeldWriteLimit = 1s;

}  // namespace

cDRAVUS::TransmitHold::TransmitHold(cDRAVUS& device) : device_(device) {
  ++device_.transmit_holds_;
  WaitUntil([this] { return !device_.transmitting_; }, kHoldLimit);
}

cDRAVUS::TransmitHold::~TransmitHold() {
  --device_.transmit_holds_;
  device_.credit_event_.Set();
}

bool cDRAVUS::StartPipeThread(WorkerThread& thread, PipeState& pipe, void (cDRAVUS::*body)(),
                              const NamedEvent& wake) {
  pipe.pipe.Reset();
  const auto run = [this, &pipe, body] {
    pipe.errors = 0;
    Log().LogStatus(LogDevice::Dravus, "Thread Pipe %s started", pipe.name);
    (this->*body)();
    Log().LogStatus(LogDevice::Dravus, "Thread Pipe %s stopped", pipe.name);
  };
  return thread.Start(run, wake);
}

/// Has the device restarted when it is gone, or after too many failures in a row.
void cDRAVUS::Account(PipeState& pipe, UsbStatus status) {
  switch (Classify(status)) {
    case StatusClass::Success: pipe.errors = 0; break;
    case StatusClass::WriteAgain: break;
    case StatusClass::DeviceGone:
      device_gone_ = true;
      restart_event_.Set();
      break;
    default:
      if (++pipe.errors > kMostErrorsInARow) restart_event_.Set();
  }
}

void cDRAVUS::LogPipeError(const PipeState& pipe, UsbStatus status) const {
  Log().LogTrigger(TriggerGroup::Software, LogDevice::Dravus, "Error on Pipe %s 0x%X", pipe.name,
                   static_cast<std::uint32_t>(status));
}

/// True when the device has taken the bytes, be it at the second try, for which `again` may give
/// others.
bool cDRAVUS::WriteTransfer(PipeState& pipe, Bytes bytes, bool logged,
                            const std::function<Bytes()>& again) {
  const UsbStatus status = pipe.pipe.Write(bytes, kForever);
  if (status != UsbStatus::Ok && logged) LogPipeError(pipe, status);
  const StatusClass kind = Classify(status);
  if (kind == StatusClass::TransferError) pipe.pipe.Reset();
  const bool repeated = kind == StatusClass::TransferError || kind == StatusClass::WriteAgain;
  if (repeated && again) bytes = again();
  const bool taken = (repeated ? pipe.pipe.Write(bytes, kForever) : status) == UsbStatus::Ok;
  Account(pipe, status);
  return taken;
}

void cDRAVUS::RunOutput16() {
  const Bytes filler = std::span(kIdleBytes).first<kRecordSize>();
  output16_.pipe.Write(filler, kForever);
  while (output16_thread_.Running()) {
    const auto command = queue_.Pop();
    if (WriteTransfer(output16_, command ? Bytes(*command) : filler)) {
      if (command) Log().TraceOutput16(*command);
      output16_thread_.Pause(kCommandGap);
    }
    command_event_.Reset();
    if (!queue_.IsNotEmpty() && output16_thread_.Running()) command_event_.Wait(kIdlePeriod);
  }
}

void cDRAVUS::RunOutput64() {
  const Bytes keep_alive = Bytes(kIdleBytes).first(generation_.records_per_transfer * kRecordSize);
  transfer_number_ = 0;
  credits_.ForgetTransfers();
  const auto may_write = [this] {
    return transmit_holds_ == 0 && !device_gone_ && credits_.HasRoom();
  };
  DoubtWatch doubt;
  while (output64_thread_.Running()) {
    WatchDoubt(doubt);
    // Set before the holds are read, as a hold is counted before this is read.
    transmitting_ = true;
    const bool writes = may_write();
    const bool has_frames = HasAnyTransmitMessages();
    if (writes && has_frames) TransmitFrames();
    if (writes && !has_frames) WriteTransfer(output64_, keep_alive, false);
    transmitting_ = false;

    if (!writes) {
      credit_event_.Reset();
      if (!may_write() && output64_thread_.Running()) credit_event_.Wait(kIdlePeriod);
    } else if (!has_frames) {
      AwaitTransmitWork();
    }
  }
}

/// What the device may hold that no report will tell of is decided once the device has reported
/// nothing of a channel for a second (the book says how): otherwise the places that it keeps in
/// flight would never come back, nor would a flush end, and frames would stop for good. Each
/// channel's second is its own, so that the other's traffic cannot put it off. Where only a start
/// can tell how the device counts, the restart brings one about.
void cDRAVUS::WatchDoubt(DoubtWatch& watch) {
  const auto map = UsbChannelMap();
  const auto awaits = credits_.AwaitsQuietSecond(map);
  TransmitCredits::Channels quiet{};
  for (Channel channel = 0; channel < kChannelCount; ++channel) {
    auto& second = watch[channel];
    if (!awaits[channel]) {
      second = {};
      continue;
    }
    if (const std::uint32_t reports = credits_.Reports(*map[channel]); reports != second.reports) {
      second = {reports, Deadline(kDoubtLimit)};
      continue;
    }
    quiet[channel] = second.deadline.Passed();
  }
  if (!std::ranges::any_of(quiet, std::identity())) return;
  TransmitCredits::Channels dropped{};
  const auto after = credits_.TakeQuietSecond(map, quiet, [&](Channel channel) {
    frames_lost_[channel] = true;
    dropped[channel] = true;
  });
  for (Channel channel = 0; channel < kChannelCount; ++channel) {
    if (dropped[channel]) ReportNetError(channel, NetError::LinkError);
    if (quiet[channel]) watch[channel] = {};
  }
  if (after == TransmitCredits::AfterQuiet::kRestartDevice) restart_event_.Set();
}

void cDRAVUS::AwaitTransmitWork() {
  for (Channel channel = 0; channel < kChannelCount; ++channel) TxEvent(channel).Reset();
  if (HasAnyTransmitMessages()) return;
  NamedEvent::WaitAny({&TxEvent(0), &TxEvent(1), &TxEvent(2)}, kIdlePeriod);
}

bool cDRAVUS::HasAnyTransmitMessages() const {
  return HasTransmitMessages(0) || HasTransmitMessages(1) || HasTransmitMessages(2);
}

/// The two CAN channels take turns. Any other channel gets what room they leave.
std::optional<Channel> cDRAVUS::NextToPack(std::size_t position) const {
  const auto rank = [&](Channel channel) {
    const auto usb_channel = LogicalToUsbChannel(channel);
    return usb_channel ? (*usb_channel + position) % kUsbChannels : kUsbChannels;
  };
  std::optional<Channel> next;
  for (Channel channel = 0; channel < kChannelCount; ++channel) {
    if (HasTransmitMessages(channel) && (!next || rank(channel) < rank(*next))) next = channel;
  }
  return next;
}

// The net's frames are void from the close on: the thread drops those that it holds, at the latest
// before it writes them. Frames that it marks as in hand only from now on are none of the net's.
Result cDRAVUS::StopChannel(Channel channel) {
  if (!frames_in_hand_[channel]) return CanOk;
  AwaitRelease(send_mutex_, kHeldWriteLimit);
  return CanOk;
}

void cDRAVUS::TransmitFrames() {
  Transfer transfer{};
  bool taken = false;
  {
    const std::lock_guard lock(send_mutex_);
    for (std::size_t position = 0; position < generation_.records_per_transfer; ++position) {
      const auto channel = NextToPack(position);
      if (!channel) break;
      TakeFrame(*channel, transfer);
    }
    taken = WriteFrames(transfer);
  }
  if (taken) {
    Log().TraceOutput64(BytesOf(transfer).first<kPacketSize>());
    DeliverHostEchoes(transfer);
  } else {
    credits_.Withdraw(transfer.frames);
    // A net closed during the write owes its next session nothing.
    std::array<bool, kChannelCount> closed{};
    for (const TakenFrame& frame : std::span(transfer.taken).first(transfer.taken_count)) {
      closed[frame.channel] |= frame.take.owner == frame.channel && ClosedSince(frame.take);
    }
    for (Channel channel = 0; channel < kChannelCount; ++channel) {
      if (closed[channel]) continue;
      if (transfer.frames[channel] != 0) frames_lost_[channel] = true;
      if (frames_in_hand_[channel] && !device_gone_) ReportNetError(channel, NetError::LinkError);
    }
  }
  for (auto& in_hand : frames_in_hand_) in_hand = false;
}

std::span<std::uint8_t> cDRAVUS::BytesOf(Transfer& transfer) const {
  return std::span(transfer.bytes).first(generation_.records_per_transfer * kRecordSize);
}

/// Under `send_mutex_`. A net closed since its frames were taken has them dropped, also between
/// the two tries of a write: none of them has reached the device, unless the write that failed did
/// after all.
bool cDRAVUS::WriteFrames(Transfer& transfer) {
  const auto bytes = BytesOf(transfer);
  Compose(transfer, true);
  credits_.Add(transfer.frames);
  const auto again = [&] {
    const TransmitCredits::Counts before = transfer.frames;
    Compose(transfer, false);
    TransmitCredits::Counts dropped{};
    for (Channel channel = 0; channel < kChannelCount; ++channel) {
      dropped[channel] = before[channel] - transfer.frames[channel];
    }
    credits_.Withdraw(dropped);
    return Bytes(bytes);
  };
  return WriteTransfer(output64_, bytes, true, again);
}

void cDRAVUS::TakeFrame(Channel channel, Transfer& transfer) {
  frames_in_hand_[channel] = true;
  TakenFrame& taken = transfer.taken[transfer.taken_count];
  if (FetchTransmitMessages(channel, {&taken.frame, 1}, taken.take) == 0) return;
  taken.channel = channel;
  ++transfer.taken_count;
}

/// Lays out anew the frames taken whose nets have not been closed since. The first time, they are
/// counted as transmitted.
void cDRAVUS::Compose(Transfer& transfer, bool first) {
  transfer.bytes.fill(0);
  for (std::size_t position = 0; position < generation_.records_per_transfer; ++position) {
    transfer.bytes[position * kRecordSize] = kEmptyRecord;
  }
  transfer.frames = {};
  transfer.records = 0;
  transfer.echo_count = 0;
  for (const TakenFrame& taken : std::span(transfer.taken).first(transfer.taken_count)) {
    if (ClosedSince(taken.take)) {
      frames_in_hand_[taken.channel] = false;
    } else {
      PackFrame(taken, transfer, first);
    }
  }
}

/// A frame of a channel that has no port is dropped; sent, it would appear on another bus.
void cDRAVUS::PackFrame(const TakenFrame& taken, Transfer& transfer, bool first) {
  const CanMessage& frame = taken.frame;
  const Channel channel = taken.channel;
  const auto record =
      std::span(transfer.bytes).subspan(transfer.records * kRecordSize).first<kRecordSize>();
  const auto usb_channel = LogicalToUsbChannel(channel);
  if (!usb_channel) {
    if (BuildChannel2TxRecord(frame, record)) ++transfer.records;
    return;
  }

  EncodeCanRecord(frame, *usb_channel, record);
  if (transfer.records++ == 0 && firmware_identifier_ >= kFirmwareWithEchoes) {
    // A transfer that is written again keeps its number.
    if (!transfer.number) transfer.number = ++transfer_number_;
    record[kTransferNumberOffset] = *transfer.number;
  }
  ++transfer.frames[channel];
  if (first) CountFrameStatistics(frame, channel, Direction::Transmitted);
  if (const auto echo = HostEchoOf(frame, channel, *usb_channel)) {
    transfer.echoes[transfer.echo_count++] = *echo;
  }
}

/// Empty when the device echoes the frame itself.
std::optional<cDRAVUS::HostEcho> cDRAVUS::HostEchoOf(const CanMessage& frame, Channel channel,
                                                     UsbChannel usb_channel) const {
  const std::uint8_t firmware = firmware_identifier_;
  if (firmware < kFirmwareWithEchoes) {
    return HostEcho{frame, channel, Settings().SynchronizeTimestamp};
  }
  if (firmware >= kFirmwareWithOptions &&
      !echo_options_[channel < kUsbChannels ? channel : usb_channel]) {
    return HostEcho{frame, channel, false};
  }
  return std::nullopt;
}

// Only for a transfer that the device has taken: an echo is what confirms a frame as sent.
void cDRAVUS::DeliverHostEchoes(const Transfer& transfer) {
  for (const HostEcho& echo : std::span(transfer.echoes).first(transfer.echo_count)) {
    DistributeEcho(echo.frame, echo.channel, echo.stamped ? ProcessTime() : echo.frame.timestamp);
  }
}

}  // namespace norvalib::usb
