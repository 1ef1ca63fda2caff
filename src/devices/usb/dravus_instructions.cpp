// Instructions, and the exchange of a command for its reply.

#include "base/text.hpp"
#include "devices/usb/dravus.hpp"

namespace norvalib::usb {
namespace {

// Carries out instruction blocks, on the host where it can and otherwise by a command to the
// device. ExecuteInstruction asks AnswerOnHost first, then encodes the block and picks a handler
// by command code; most end in Perform, and some then update the host's copy of the device's
// state. Post queues a command and wakes its writer, and Await polls until the reply turns up in
// replies_. Replies are matched by the command's first byte alone, so the old one must be
// forgotten before the command is queued.
constexpr Millis kPollStep = 1ms;

/// For the device to send what it holds, before it is stopped or started.
constexpr Millis kDrainTime = 50ms;

// Valid parameter indexes run from 0 to 24.
constexpr std::uint32_t kParameterEntries = 25;

}  // namespace

bool cDRAVUS::Post(const DravusCommand& command) {
  if (!queue_.Push(command)) return false;
  // Set after the push, so that the woken thread finds the command.
  command_event_.Set();
  return true;
}

// Polls are counted, not timed, so that a machine that stalls does not pass for a silent device.
bool cDRAVUS::Await(const std::function<bool()>& answered, std::uint32_t polls) const {
  // The answer is tested before the limit: 3 polls mean up to four tests and three sleeps. A reply
  // that is already there therefore counts even if the device has just gone. The wait ends early
  // once the input thread no longer runs.
  for (polls += limits_.extra_reply_polls; !answered(); --polls) {
    if (polls == 0 || device_gone_ || !input16_thread_.Running()) return false;
    SleepFor(kPollStep);
  }
  return true;
}

std::optional<DravusReply> cDRAVUS::Exchange(const DravusCommand& command, std::uint32_t polls) {
  // Must precede Post: done later, it could wipe out the new reply, and left out, it would let an
  // earlier reply pass for this one.
  replies_.Forget(command[0]);
  std::optional<DravusReply> reply;
  if (Post(command)) Await([&] { return (reply = replies_.Find(command[0])).has_value(); }, polls);
  return reply;
}

Result cDRAVUS::Perform(const Request& request, InstructionBlock& block) {
  // Here CanOk means only that the command was queued. In the awaited case a full queue, silence
  // and a reply that cannot be decoded all give ErrGeneral.
  if (request.use == ReplyUse::NotAwaited) return Post(request.command) ? CanOk : ErrGeneral;
  const auto reply = Exchange(request.command, request.polls);
  return reply && DecodeReply(*reply, request.use, block) ? CanOk : ErrGeneral;
}

Result cDRAVUS::ExecuteInstruction(InstructionBlock& block) {
  if (const auto result = AnswerOnHost(block)) return *result;
  const auto request = EncodeInstruction(block);
  if (!request) return ErrGeneral;
  switch (request->command[0]) {
    case DravusCmdStart: return StartController(*request, block);
    case DravusCmdExtended: return PerformExtended(*request, block);
    case DravusCmdKLine: return PerformKLine(*request, block);
    // Pauses 50 ms before the stop is queued, then goes on like any other command.
    case DravusCmdStop: Machine().Pause(kDrainTime); [[fallthrough]];
    default: return Perform(*request, block);
  }
}

Result cDRAVUS::ExecuteInstructionEx(Channel channel, InstructionBlock& block) {
  DravusCommand command = CommandOf(block);
  const auto usb_channel = LogicalToUsbChannel(channel);
  if (command[0] != DravusCmdExtended || !usb_channel) return ErrGeneral;

  constexpr int kChannelShift = 2;
  const auto trace = [&](const char* kind, int given) {
    WriteDebugOutput(Format("Flow-Control-%s: App (%d), IntBuffer(%u)", kind, given, *usb_channel));
  };
  if (command[1] == kSubFlowControlData) {
    trace("Data", command[3] >> kChannelShift);
    // The channel sits in bit 2 and the other bits are kept: with byte 3 at 0x03, USB channel 1
    // gives 0x07, and with 0x07, channel 0 gives 0x03. In a mode command the channel replaces the
    // whole of byte 3.
    command[3] = (command[3] & ~(1 << kChannelShift)) | *usb_channel << kChannelShift;
  } else if (command[1] == kSubFlowControlMode) {
    trace("Mode", command[3]);
    command[3] = *usb_channel;
  } else if (command[1] == kSubFlowControlFlag) {
    trace("Flag", command[3] >> kChannelShift);
    command[2] = *usb_channel;
  }
  return Perform({command, kUsualPolls, ReplyUse::Copied}, block);
}

/// Empty for an instruction that needs the device.
std::optional<Result> cDRAVUS::AnswerOnHost(InstructionBlock& block) {
  const DravusCommand bytes = CommandOf(block);
  switch (bytes[0]) {
    case DravusCmdCounters: AnswerCounters(block); break;
    case DravusInstrBusloadSnapshot: AnswerBusload(block); break;
    case DravusInstrTimeExtension: extends_time_ = bytes[1] != 0; break;
    case DravusInstrStatusBytes:
      // Reading clears the bits, so each call gives those gathered since the last. Bits 0x04 on
      // channel 0 and 0x08 on channel 1 give 0x04080000.
      block[0] = std::uint32_t{status_bits_[0].exchange(0)} << 24 | status_bits_[1].exchange(0)
                                                                        << 16;
      break;
    case DravusInstrSpecialFirmware:
      if (block[1] != 0) return ErrGeneral;
      block[2] = special_firmware_;
      break;
    // No device answers such a request, so there is nothing to remember it for.
    case DravusInstrParamRequest:
      // The OR exceeds 1 as soon as one of the three words is neither 0 nor 1: 1, 0, 1 passes,
      // while 0, 2, 0 is refused.
      if (block[1] >= kParameterEntries || (block[3] | block[4] | block[5]) > 1) return ErrGeneral;
      break;
    case DravusInstrParamAnswer:
      if (block[1] >= kParameterEntries) return ErrGeneral;
      block[1] = 0;
      break;
    default: return std::nullopt;
  }
  return CanOk;
}

void cDRAVUS::AnswerCounters(InstructionBlock& block) const {
  // The new block is built in full before it is assigned, so words 12 and 13 keep what the caller
  // put there. The counters are read one after another, not as a single snapshot.
  block = {credits_.Sent(0),
           credits_.Consumed(0),
           counters_.received[0],
           credits_.Consumed(1),
           counters_.received[1],
           statistics_[0],
           statistics_[1],
           credits_.Sent(1),
           counters_.remote[0],
           counters_.remote[1],
           0,
           0,
           block[12],
           block[13],
           counters_.input16_packets,
           counters_.input64_transfers};
}

void cDRAVUS::AnswerBusload(InstructionBlock& block) const {
  constexpr std::size_t kLoadWord = 14;
  for (Channel channel = 0; channel < kUsbChannels; ++channel) {
    const BusloadRecord record = NetOf(channel).NetBusloadRecord.Load();
    const std::array counts = {record.standard_frames, record.standard_bytes,
                               record.extended_frames, record.extended_bytes};
    // Four words for each channel: channel 1 fills words 4 to 7, and its load goes to word 15.
    std::ranges::copy(counts, &block[channel * counts.size()]);
    block[kLoadWord + channel] = record.load;
  }
}

/// The device starts its counters again, so the host must do the same while nothing is sent. The
/// reader does so as it takes the reply; without one, only the device's next reports can tell
/// whether the device has.
Result cDRAVUS::StartController(const Request& request, InstructionBlock& block) {
  // Lives until the method returns, so that nothing is transmitted while either side clears its
  // counts.
  const TransmitHold hold(*this);
  counters_.input16_packets = 0;
  counters_.input64_transfers = 0;
  Machine().Pause(kDrainTime);
  const std::uint8_t code = request.command[0];
  replies_.Forget(code);
  // Comes between forgetting the old reply and posting the command, because the reply may arrive
  // at once and the credits must already expect it. That is why Exchange is not used here.
  credits_.AwaitStart();
  const bool queued = Post(request.command);
  std::optional<DravusReply> reply;
  if (queued) Await([&] { return (reply = replies_.Find(code)).has_value(); }, request.polls);
  if (!reply || !DecodeReply(*reply, request.use, block)) {
    // Tells the credits whether the command was queued at all, since a command that never left the
    // host cannot have restarted the device. A reply that fails to decode is treated like a
    // missing one.
    NoteFramesInDoubt(credits_.StartUnanswered(queued, UsbChannelMap()));
    return ErrGeneral;
  }
  ClearWords(counters_.received);
  ClearWords(counters_.remote);
  return CanOk;
}

Result cDRAVUS::PerformExtended(const Request& request, InstructionBlock& block) {
  const DravusCommand& command = request.command;
  if (command[1] == kSubLevelSampling) return SwitchLevelSampling(request, block[2] != 0);
  if (Perform(request, block) != CanOk) return ErrGeneral;
  // The host's copies change only after the command has succeeded, as they are what the device is
  // told again at its next start.
  if (command[1] == kSubEchoOptions) {
    echo_options_[0] = command[2] != 0;
    echo_options_[1] = command[3] != 0;
  } else if (command[1] == kSubOptionFlags) {
    option_flags_ = command[2] & kOptionFlags;
  }
  return CanOk;
}

/// The device answers this command with a sample.
Result cDRAVUS::SwitchLevelSampling(const Request& request, bool on) {
  // Read before the command is posted, so that even an immediate sample is noticed. Testing for a
  // difference also holds when the counter wraps.
  const std::uint32_t before = level_samples_;
  if (!Post(request.command) || !Await([&] { return level_samples_ != before; }, request.polls)) {
    return ErrGeneral;
  }
  // Reached only after a sample has come in; a failure leaves both channels' sampling state as it
  // was.
  for (Channel channel = 0; channel < kUsbChannels; ++channel) {
    InfoOf(channel).Levels.samples = 0;
    InfoOf(channel).Levels.sampling = on;
  }
  return CanOk;
}

Result cDRAVUS::PerformKLine(const Request& request, InstructionBlock& block) {
  constexpr std::uint32_t kNeedsBitRateAgain = 5;
  if (Perform(request, block) != CanOk) return ErrGeneral;
  // The device has lost what the K-line ran at, as after a restart.
  return block[2] == kNeedsBitRateAgain ? RestoreBaudrate(kKLineChannel) : CanOk;
}

}  // namespace norvalib::usb
