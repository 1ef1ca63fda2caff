// The two threads that read.

#include <utility>

#include "devices/usb/dravus.hpp"

namespace norvalib::usb {
namespace {

constexpr Millis kReadStep = 50ms;
constexpr Millis kFailurePause = 1ms;

constexpr ReadPool::Layout kReplyPool{kRecordSize, 10, 0};
constexpr ReadPool::Layout kOldFramePool{kMaxTransferSize, 20, kIdleByte};
constexpr ReadPool::Layout kFramePool{kPacketSize, 32, kIdleByte};

/// Where the device's two statistics values lie in FrameCounters.
constexpr std::size_t kStatisticsWord = 14;

/// Only this family reports it, and the public header gives it no name.
constexpr NetError kControllerError{0x10};

}  // namespace

/// Gives `handle` each whole buffer, and the number of bytes that have arrived in it.
template <class Handler>
void cDRAVUS::ReadPipe(const WorkerThread& thread, PipeState& pipe, const ReadPool::Layout& layout,
                       Handler handle) {
  ReadPool pool(pipe.pipe, layout);
  const auto collect = [&](Millis limit) {
    const ReadPool::Completion read = pool.Await(limit);
    if (read.transfer.status == UsbStatus::Ok) handle(read.buffer, read.transfer.length);
    return read.transfer.status;
  };
  while (thread.Running()) {
    pool.SubmitAll();
    const UsbStatus status = collect(kReadStep);
    if (status == UsbStatus::Timeout) continue;
    Account(pipe, status);
    if (status == UsbStatus::Ok) continue;

    LogPipeError(pipe, status);
    if (Classify(status) == StatusClass::TransferError) {
      pipe.pipe.Abort();
      while (pool.HasPending()) collect(kForever);
      pipe.pipe.Reset();
    }
    thread.Pause(kFailurePause);
  }
}

void cDRAVUS::RunInput16() {
  ReadPipe(input16_thread_, input16_, kReplyPool,
           [this](Bytes buffer, std::size_t) { FileReply(buffer.first<kRecordSize>()); });
}

void cDRAVUS::FileReply(Record packet) {
  ++counters_.input16_packets;
  Log().TraceInput16(packet);
  if (const auto sample = DecodeBusLevelSample(packet)) {
    HandleBusLevelSample(*sample);
    ++level_samples_;
  } else if (const auto status = DecodeStatus(packet)) {
    HandleStatus(*status);
  } else {
    DravusReply reply;
    std::ranges::copy(packet, reply.begin());
    // Before the one who waits for it, and before the next report, which counts from 0.
    if (reply[0] == DravusCmdStart) NoteStart();
    replies_.File(reply);
  }
}

void cDRAVUS::NoteStart() {
  NoteFramesInDoubt(credits_.StartAnswered(UsbChannelMap()));
  credit_event_.Set();
}

void cDRAVUS::NoteFramesInDoubt(const TransmitCredits::Channels& channels) {
  for (Channel channel = 0; channel < kChannelCount; ++channel) {
    if (channels[channel]) frames_lost_[channel] = true;
  }
}

void cDRAVUS::HandleStatus(const DravusReplyStatus& status) {
  for (std::size_t i = 0; i < kUsbChannels; ++i) {
    status_bits_[i] |= status.bits[i];
    statistics_[i] = status.statistics[i];
    Info().FrameCounters[kStatisticsWord + i] = status.statistics[i];
    if (credits_.Report(i, status.consumed[i], UsbToLogicalChannel(i))) credit_event_.Set();
  }
  // A lost command shows in the first channel's byte, also while that channel has no port.
  const UsbChannel first = LogicalToUsbChannel(0).value_or(LogicalToUsbChannel(1) == 0U ? 1 : 0);
  if (status.bits[first] & kStatusCommandLost && firmware_identifier_ >= kFirmwareWithEchoes &&
      (baud_set_[0] || baud_set_[1] || baud_set_[2])) {
    ReportLinkError(input16_);
  }
  for (Channel channel = 0; channel < kChannelCount; ++channel) {
    if (const auto usb_channel = LogicalToUsbChannel(channel)) {
      ReportStatusBits(channel, status.bits[*usb_channel]);
    }
  }
}

void cDRAVUS::ReportStatusBits(Channel channel, std::uint8_t bits) {
  if (!baud_set_[channel]) return;
  if (bits & kStatusBusOff) ReportNetError(channel, NetError::BusOff);
  if (bits & kStatusControllerError) ReportNetError(channel, kControllerError);
  if (bits & kStatusBufferOverflow && firmware_identifier_ >= kFirmwareWithEchoes) {
    Log().LogTrigger(TriggerGroup::Hardware, LogDevice::Dravus, "HW Buffer overflow CH%u", channel);
    ReportNetError(channel, NetError::Overrun);
  }
}

void cDRAVUS::ReportLinkError(const PipeState& pipe) {
  Log().LogTrigger(TriggerGroup::Hardware, LogDevice::Dravus, "USB-Communication Error(%s-Pipe)",
                   pipe.name);
  for (Channel channel = 0; channel < kChannelCount; ++channel) {
    if (channel < kUsbChannels || LogicalToUsbChannel(channel)) {
      ReportNetError(channel, NetError::LinkError);
    }
  }
}

void cDRAVUS::HandleBusLevelSample(const DravusBusLevelSample& sample) {
  const bool sampling = InfoOf(0).Levels.sampling && InfoOf(1).Levels.sampling;
  for (Channel channel = 0; channel < kUsbChannels; ++channel) {
    SharedWord& samples = InfoOf(channel).Levels.samples;
    samples = sampling ? samples + 1 : 0;
  }
  const auto count = [this](std::span<SharedWord> bins, std::uint16_t reading) {
    constexpr double kBinsPerVolt = 10, kHalfBin = 0.05;
    const double volts = reading * generation_.volts_per_step;
    const auto bin = static_cast<std::size_t>((volts + kHalfBin) * kBinsPerVolt);
    if (bin < bins.size()) ++bins[bin];
  };
  for (UsbChannel usb_channel = 0; sampling && usb_channel < kUsbChannels; ++usb_channel) {
    if (const auto channel = UsbToLogicalChannel(usb_channel)) {
      count(InfoOf(*channel).Levels.first, sample[usb_channel][0]);
      count(InfoOf(*channel).Levels.second, sample[usb_channel][1]);
    }
  }
}

void cDRAVUS::RunInput64() {
  bool identity_expected = true;
  SequenceCheck sequence;
  const auto handle = [&](Bytes buffer, std::size_t length) {
    Log().TraceInput64(buffer.first<kPacketSize>());
    identity_expected = identity_expected && IsIdentityPacket(buffer.first<kPacketSize>());
    if (identity_expected) return;
    ++counters_.input64_transfers;
    DeliverRecords(buffer, length, sequence);
    receive_event_.Set();
  };
  ReadPipe(input64_thread_, input64_,
           firmware_identifier_ >= kFirmwareWithEchoes ? kFramePool : kOldFramePool, handle);
}

/// Neighbours of one channel and kind are distributed together, since each call takes a mutex.
void cDRAVUS::DeliverRecords(Bytes buffer, std::size_t length, SequenceCheck& sequence) {
  std::array<CanMessage, kMaxTransferSize / kRecordSize> run;
  std::size_t run_length = 0;
  Channel run_channel = 0;
  const auto end_run = [&] {
    const Frames frames = std::span(run).first(std::exchange(run_length, 0));
    // Counted first, so that whoever has read a frame finds it in the counters.
    CountFrameStatistics(frames, run_channel, Direction::Received);
    DistributeReceivedMessages(frames, run_channel);
  };

  const bool numbered = firmware_identifier_ >= kFirmwareWithEchoes;
  for (std::size_t offset = 0; offset < std::min(length, buffer.size()); offset += kRecordSize) {
    const auto record = DecodeRecord(buffer.subspan(offset).first<kRecordSize>());
    if (!record) continue;
    if (numbered && offset % kPacketSize == 0 && !sequence.Take(record->sequence)) {
      ReportLinkError(input64_);
    }
    if (!record->usb_channel) {
      end_run();
      HandleNonCanRecord(record->frame);
    } else if (const auto channel = UsbToLogicalChannel(*record->usb_channel)) {
      if (run_length > 0 && (*channel != run_channel || IsEcho(record->frame) != IsEcho(run[0]))) {
        end_run();
      }
      run_channel = *channel;
      run[run_length++] = Stamped(record->frame, *record->usb_channel);
      ++counters_.received[*channel];
      if (IsRemote(record->frame)) ++counters_.remote[*channel];
    }
  }
  end_run();
}

CanMessage cDRAVUS::Stamped(CanMessage frame, UsbChannel usb_channel) {
  if (Settings().SynchronizeTimestamp) {
    synchronisers_[usb_channel].SyncMessageTimestamp(frame);
  } else {
    frame.timestamp *= generation_.time_units_per_tick;
    if (extends_time_) frame.timestamp = timer_overflow_.ExtendTimestamp(frame.timestamp);
  }
  return frame;
}

}  // namespace norvalib::usb
