#include "devices/cards/tolva_device.hpp"

#include "base/process_clock.hpp"
#include "base/wait.hpp"
#include "core/bit_timing.hpp"

namespace norvalib {

using namespace tolva;

namespace {

constexpr DeviceId kUsedDevice = 5;

constexpr Millis kConfigurePause = 10ms;
constexpr Millis kIdleTransmitPeriod = 100ms;
constexpr Millis kBusyPause = 1ms;
constexpr Millis kBothBusyPause = 11ms;

/// For this long after a block the receive thread only yields, so that it keeps up with a burst.
constexpr Millis kBurstTime = 11ms;
constexpr Millis kPollPeriod = 1ms;

bool AsksForPortBase(const InstructionBlock& block) { return block[0] == 'I' && block[1] == 'O'; }

}  // namespace

Result cTOLVA::OpenDriver() {
  if (Settings().TOLVaDisabled) return ErrNotApplicable;
  if (DeviceIndex != kUsedDevice) return ErrGeneral;
  SetNets(&NetData::NetProbeOnDemand, {1, 1, 0});
  StartConfigThread();
  const Result presence = CheckHardware();
  SetNets(&NetData::NetAvailable, {1, 1, 0});
  if (presence != CanOk) return presence;

  const std::lock_guard lock(card_lock_);
  // A driver stays open, but the card may have been given other ports.
  if (link_ && !link_->PortBase()) return CanOk;
  link_ = OpenLink(Machine());
  configured_ = {};
  return link_ ? CanOk : ErrDeviceNotReady;
}

Result cTOLVA::CheckHardware() {
  const Result presence = FindCard(Machine());
  if (presence != CanOk) {
    const std::lock_guard lock(card_lock_);
    link_.reset();
  }
  return presence;
}

bool cTOLVA::IsOpened() {
  const std::lock_guard lock(card_lock_);
  return link_ != nullptr;
}

Result cTOLVA::ResetHardware() {
  // A card that was inserted after the service had started is opened at its first use.
  if (!IsOpened() && OpenDriver() != CanOk) return ErrDeviceNotReady;
  const std::lock_guard lock(card_lock_);
  const auto greeting = link_ ? link_->Reset(answer_limit_) : Link::Greeting::Silent;
  if (greeting == Link::Greeting::Silent) return ErrDeviceNotReady;

  link_->Write(kAskVersion);
  Budget budget{Deadline(answer_limit_)};
  const auto answer = AwaitAnswer(budget);
  Info().DeviceVersion[1] = answer ? VersionIn(*answer) : 0;
  Info().DeviceVersion[0] = 0;
  link_->Write(kAfterVersion);
  return greeting == Link::Greeting::Correct ? CanOk : ErrDeviceNotReady;
}

Result cTOLVA::StartThreads() {
  if (const Result result = OpenDriver(); result != CanOk) return result;
  ResetHardware();
  if (!transmit_thread_.Start([this] { TransmitThread(); }, TxEvent(0)) ||
      !receive_thread_.Start([this] { ReceiveThread(); })) {
    StopThreads();
    return ErrGeneral;
  }
  SetNets(&NetData::NetOnline, {1, 1, 0});
  SetNets(&NetData::NetReady, {1, 1, 0});
  return CanOk;
}

Result cTOLVA::StopThreads() {
  SetNets(&NetData::NetReady, {0, 0, 0});
  return StopAll({&transmit_thread_, &receive_thread_}, kThreadStopLimit) ? CanOk : ErrGeneral;
}

Result cTOLVA::SetBaudrate(Channel channel, std::int32_t baud) {
  if (!IsUserTiming(baud) && BaudIndexOf(baud) >= kSja1000Timings.size()) {
    return RefuseBaudrate(channel, ErrAccessFailed);
  }
  const auto timing = IsUserTiming(baud) ? TimingWordOf(baud) : kSja1000Timings[BaudIndexOf(baud)];

  // Held throughout, so that the receive thread does not take the answers.
  const std::lock_guard lock(card_lock_);
  if (!link_) return RefuseBaudrate(channel, ErrAccessFailed);
  const Setup setup = ConfigureChannel(SetupOf(channel, timing));
  if (setup == Setup::Untaken && link_->RefusesBeforeWriting()) {
    return RefuseBaudrate(channel, ErrAccessFailed);
  }
  const bool done = setup == Setup::Done;
  if (done) configured_[CardChannel(channel) - 1] = true;
  synchroniser_.Reset();
  return done ? CanOk : ErrAccessFailed;
}

cTOLVA::Setup cTOLVA::ConfigureChannel(const ChannelSetup& setup) {
  Budget budget{Deadline(answer_limit_)};
  // A busy card drops a block, and a frame that comes in would then pass for its answer.
  const auto write = [&](const TolvaBlock& block) {
    return WaitUntil([&] { return link_->Write(block); }, budget.deadline.Remaining());
  };
  if (!write(setup.begin)) return Setup::Untaken;
  Machine().Pause(kConfigurePause);
  if (!AwaitAnswer(budget)) return Setup::Failed;

  // The card is given the rest of the set-up even when it has not answered the timing. The bus-on
  // block is then not awaited, since the timing's wait has used up what both share.
  budget = {Deadline(answer_limit_)};
  const bool timed = write(setup.timing) && AwaitAnswer(budget);
  const bool finished = write(setup.finish) && write(setup.bus_on);
  return timed && finished && AwaitAnswer(budget) ? Setup::Done : Setup::Failed;
}

// The card's answers have no mark of their own, so any block counts as one.
std::optional<TolvaBlock> cTOLVA::AwaitAnswer(Budget& budget) {
  for (; budget.reads > 0; --budget.reads) {
    if (const auto block = link_->Read()) {
      // It may be a frame or an error report of the other channel, which must not be lost.
      HandleBlock(*block);
      return block;
    }
    if (budget.deadline.Passed()) break;
  }
  return std::nullopt;
}

Result cTOLVA::GetBitTiming(std::int32_t baud) {
  const auto index = static_cast<std::uint32_t>(baud);
  return index < kSja1000Timings.size() ? kSja1000Timings[index] : 0;
}

bool cTOLVA::SetTxDelay(Channel channel, std::uint32_t delay) {
  Send(TransmitDelayBlock(channel, delay));
  transmit_delay_ = delay;
  return true;
}

Result cTOLVA::ExecuteInstruction(InstructionBlock& block) {
  const std::lock_guard lock(card_lock_);
  if (block[0] == kReadBytesInstruction)
    return AnswerWithBytes(block, registers_, block[2], block[3]);
  if (!link_) return 0;
  if (const auto base = link_->PortBase(); base && AsksForPortBase(block)) {
    block[0] = *base;
    return 1;
  }
  TolvaBlock low_bytes{};
  std::ranges::copy(block, low_bytes.begin());
  return link_->Write(low_bytes) ? 1 : 0;
}

void cTOLVA::TransmitThread() {
  std::array<Held, kCardChannels> held;
  while (transmit_thread_.Running()) {
    const bool first_had_one = TransmitNext(0, held[0]);
    const bool second_had_one = TransmitNext(1, held[1]);
    const bool first_held = held[0].frame.has_value(), second_held = held[1].frame.has_value();
    if (first_held || second_held) {
      transmit_thread_.Pause(first_held && second_held ? kBothBusyPause : kBusyPause);
    } else if (!first_had_one && !second_had_one) {
      NamedEvent::WaitAny({&TxEvent(0), &TxEvent(1)}, kIdleTransmitPeriod);
      TxEvent(0).Reset();
      TxEvent(1).Reset();
    }
  }
}

/// False when the channel has nothing to send. A frame that the card does not take stays `held`.
bool cTOLVA::TransmitNext(Channel channel, Held& held) {
  if (CanMessage next; !held.frame && FetchTransmitMessages(channel, {&next, 1}, held.take) == 1) {
    held.frame = next;
  }
  if (!held.frame) return false;
  if (const Millis delay(transmit_delay_); delay > 0ms) transmit_thread_.Pause(delay);
  if (OfferHeld(held, channel)) held.frame.reset();
  return true;
}

/// Gives the frame in hand to the card. True once it is done with: the card has taken it, or its
/// net has had its last close since it was taken, so that it is not to be sent at all.
bool cTOLVA::OfferHeld(const Held& held, Channel channel) {
  const std::lock_guard lock(card_lock_);
  if (ClosedSince(held.take)) return true;
  if (!link_ || !link_->Write(EncodeFrame(*held.frame, channel))) return false;
  CountFrameStatistics(*held.frame, channel, Direction::Transmitted);
  return true;
}

// A write that the transmit thread began before the close has ended once card_lock_ is free, and
// the next one finds the net closed and gives its frames up.
Result cTOLVA::StopChannel(Channel) {
  AwaitRelease(card_lock_, kThreadStopLimit);
  return CanOk;
}

bool cTOLVA::Send(const TolvaBlock& block) {
  const std::lock_guard lock(card_lock_);
  return link_ && link_->Write(block);
}

void cTOLVA::ReceiveThread() {
  Deadline burst(kBurstTime);
  while (receive_thread_.Running()) {
    if (ReceiveOne()) {
      burst = Deadline(kBurstTime);
    } else {
      SleepFor(burst.Passed() ? kPollPeriod : 0ms);
    }
  }
}

bool cTOLVA::ReceiveOne() {
  const std::lock_guard lock(card_lock_);
  const auto block = link_ ? link_->Poll() : std::nullopt;
  if (block) HandleBlock(*block);
  return block.has_value();
}

void cTOLVA::HandleBlock(const TolvaBlock& block) {
  if (const auto received = DecodeFrame(block)) {
    DeliverFrame(*received);
  } else if (const auto report = DecodeReport(block)) {
    if (report->flags & CanStatusBusOff) ++NetOf(report->channel).NetControllerStatus;
    if (configured_[report->channel]) ReportNetError(report->channel, NetError{report->flags});
  } else {
    std::ranges::copy(RegistersIn(block), registers_.begin());
  }
}

void cTOLVA::DeliverFrame(ReceivedFrame received) {
  constexpr std::uint32_t kUnitsPerMillisecond = kTimeUnitsPerSecond / 1000;
  if (Settings().SynchronizeTimestamp) {
    synchroniser_.SyncMessageTimestamp(received.frame);
  } else {
    received.frame.timestamp *= kUnitsPerMillisecond;
  }
  CountFrameStatistics(received.frame, received.channel, Direction::Received);
  DistributeReceivedMessages(received.frame, received.channel);
}

}  // namespace norvalib
