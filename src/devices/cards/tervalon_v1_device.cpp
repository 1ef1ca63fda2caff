/*
 * Runs the first generation's card: updates the firmware, opens a driver, restarts the processor
 * and then shares the memory with the firmware by arbitration. Commands go through
 * WaitArbitration, which takes card_lock_ itself, while the ring and status operations ask for
 * their turn directly and rely on the caller to hold that lock. Sent frames stay in echoes_ by
 * slot until a confirmation from the receive ring turns them into echoes. OpenCard must succeed
 * before the memory is used, and RestartFirmware fills in the version and the information block
 * that later instructions need.
 */
#include "devices/cards/tervalon_v1_device.hpp"

#include "base/wait.hpp"
#include "devices/cards/tervalon_v1_flasher.hpp"

namespace norvalib {

using namespace tervalon;
using namespace tervalon::v1;

namespace {

constexpr char kFirmwareFolder[] = "Driver\\Tervalon\\Firmware\\";

constexpr std::uint16_t kWriteWordInstruction = 0x58;
constexpr std::uint16_t kReadWordInstruction = 0x5C;

constexpr Millis kCommandLimit = 200ms;
constexpr Millis kInfoBlockLimit = 1s;
constexpr Millis kInterruptLimit = 100ms;

// These are numbers of tries, not times. They stay small because the asking thread holds
// card_lock_ meanwhile.
constexpr std::uint32_t kTransmitRequests = 250;
constexpr std::uint32_t kReceiveRequests = 50;
constexpr std::uint32_t kStatusRequests = 26;

/// With a full transmit ring on top of these, the echo slots are not yet used up.
constexpr std::uint8_t kMostUnconfirmed = 190;

}  // namespace

TervalonDevice::Opening cC167HW::OpenCard() {
  // Without a retry message the failure is final, as it is when neither driver opens below. Only a
  // failed firmware check is repeated.
  if (DeviceIndex != 0) return {ErrGeneral};
  if (!CheckFirmware()) return {ErrGeneral, "Driver not found, starting driver-thread"};

  if (card_.OpenMultiCardDriver(DeviceIndex) != CanOk) {
    if (const Result result = card_.OpenSingleCardDriver(); result != CanOk) {
      LogOpenFailure(result);
      return {result};
    }
  }
  // Taken after the last opening, since each driver's opening creates an event of its own.
  hardware_event_ = card_.Event();
  card_.Initialise();
  return {};
}

/// False when the flasher cannot reach the driver.
bool cC167HW::CheckFirmware() {
  if (firmware_checked_) return true;
  const std::string folder = Settings().InstallPath + kFirmwareFolder;
  const auto list = ReadFirmwareList(folder);
  // A missing list counts as checked, and the card then keeps the firmware it has. A failure is
  // not remembered, so the next attempt runs the flasher again.
  firmware_checked_ = !list || CFlashTervalon(Machine(), Log(), Limits().monitor_limit)
                                   .CheckAndUpdateFirmware(folder, *list);
  return firmware_checked_;
}

Result cC167HW::RestartFirmware() {
  card_.Restart(300ms);
  Memory().Write32(kStartWord, kStartFirmware);
  Machine().Pause(400ms);
  Info().DeviceFirmwareInfo = Memory().Read32(kFirmwareInfoWord);
  // Must be read before the SetChannelFlag calls below, which compare it with the first version
  // that knows the flags.
  firmware_version_ = Memory().Read32(kOrigin + kFirmwareVersionWord);
  if (!card_.IsFirmwareRunning()) {
    ResetDeviceState();
    Machine().Pause(5ms);
    LogFailure("Reset Hardware: Unsupported Firmware");
    return ErrFirmwareUnsupported;
  }
  PublishVersions(Memory().Read32(kOrigin + kHardwareVersionWord), firmware_version_);

  // Copied once to the host, so that kReadBytesInstruction can be answered later without a turn.
  const auto copy = [&] { info_block_ = ReadWords<sizeof info_block_>(Memory(), kInfoBlock); };
  if (WaitArbitration(kInfoBlockBit, kInfoBlockLimit, copy) != CanOk) {
    LogFailure("Reset Hardware: Hardware not available");
    return ErrDeviceNotReady;
  }
  SetChannelFlag(0, true);
  SetChannelFlag(1, true);
  return CanOk;
}

void cC167HW::ResetDeviceState() { Memory().Write32(kRunControl, kRun); }

Result cC167HW::WaitArbitration(std::uint32_t bits, Millis limit,
                                const std::function<void()>& action) {
  const auto attempt = [&] {
    // Locked for each attempt and not for the whole wait, so the ring and status threads can work
    // in between. `action` runs under this lock and must not call WaitArbitration, which would
    // lock it a second time.
    const std::lock_guard lock(card_lock_);
    if (!card_.RequestArbitration(bits)) return false;
    action();
    card_.ReleaseArbitration(bits);
    return true;
  };
  if (WaitUntil(attempt, limit)) return CanOk;
  const std::lock_guard lock(card_lock_);
  // The request outlives the failed attempts. Left standing, it could still be granted later with
  // nobody to release it.
  card_.ReleaseArbitration(bits);
  return ErrGeneral;
}

bool cC167HW::RequestChannelStart(Channel channel, std::int32_t baud) {
  const BitTiming timing = TimingOf(baud);
  const auto write = [&](Preset preset) {
    Memory().Write32(BlockWord(channel, preset.word), preset.value);
  };
  const auto request = [&] {
    card_.ReleaseArbitration(kChannelBit[channel]);
    std::ranges::for_each(kChannelPresets, write);
    // The timing goes into the upper half, 0x58C0 becoming 0x58C00000, and the lower half with the
    // start, started and event bits becomes zero.
    write({kControlWord, timing.word << 16});
    write({kSecondTimingWord, timing.second_word});
    write(kLastChannelPreset);
    // Set after the timing words, so that the firmware finds them complete when it sees the
    // request.
    SetBits(Memory(), BlockWord(channel, kControlWord), kStartRequest);
    card_.ReleaseAllArbitration();
  };
  return WaitArbitration(kStatusBit, kCommandLimit, request) == CanOk;
}

bool cC167HW::HasChannelStarted(Channel channel) {
  // A single try: a refused turn counts as not started, and the control word is then not read. The
  // request is withdrawn either way.
  const bool started = card_.RequestArbitration(kStatusBit) &&
                       (Memory().Read32(BlockWord(channel, kControlWord)) & kStarted);
  card_.ReleaseArbitration(kStatusBit);
  return started;
}

bool cC167HW::SetTxDelay(Channel channel, std::uint32_t delay) {
  const auto write = [&] { Memory().Write32(BlockWord(channel, kTransmitDelayWord), delay); };
  // Without a turn within 200 ms the delay is not written and the result is false.
  return WaitArbitration(kStatusBit, kCommandLimit, write) == CanOk;
}

Result cC167HW::ExecuteInstruction(InstructionBlock& block) {
  switch (static_cast<std::uint16_t>(block[0])) {
    case kReadBytesInstruction:
      return AnswerWithBytes(block, info_block_, block[2] & 0xFF, block[3] & 0xFF);
    case kWriteWordInstruction:
      return WaitArbitration(kStatusBit, kCommandLimit,
                             [&] { Memory().Write32(kInstructionWriteWord, block[1]); });
    case kReadWordInstruction:
      // block[1] keeps the caller's value when no turn is granted.
      return WaitArbitration(kStatusBit, kCommandLimit,
                             [&] { block[1] = Memory().Read32(kInstructionReadWord); });
    case kChannelFlagInstruction: return SetChannelFlag(block[2] != 0 ? 1 : 0, block[1] != 0);
    default: return ErrGeneral;
  }
}

// The card's bit says that the flag is off, and only a restart clears it.
Result cC167HW::SetChannelFlag(Channel channel, bool flag) {
  if ((firmware_version_ & kVersionNumberMask) < kFirstVersionWithChannelFlags) {
    return ErrFirmwareVersion;
  }
  return WaitArbitration(kStatusBit, kCommandLimit, [&] {
    // Channel 1 has the value 1 << 1 = 2. For a flag that is to be on, the turn is taken but
    // nothing is written.
    if (!flag) SetBits(Memory(), kOrigin + kChannelFlagWord, 1u << channel);
  });
}

std::uint32_t cC167HW::GetDeviceTime() {
  const std::uint16_t now = Memory().Read16(kTimerWord) & kTimerMask;
  // The exchange gives concurrent callers separate intervals. After the timer wraps the difference
  // is negative, and the mask brings it back into range.
  return static_cast<std::uint32_t>(now - last_timer_.exchange(now)) & kTimerMask;
}

bool cC167HW::RequestRing(Channel channel, Direction ring) {
  // One bit covers both rings of a channel; the direction decides only how often it is asked for.
  return Spin(ring == Direction::Transmitted ? kTransmitRequests : kReceiveRequests,
              [&] { return card_.RequestArbitration(kChannelBit[channel]); });
}

void cC167HW::ReleaseRing(Channel channel, Direction) {
  card_.ReleaseArbitration(kChannelBit[channel]);
}

void cC167HW::AwaitInterrupt() {
  // Reset before the rings are read, so that an interrupt during the reading sets the event again
  // and is not lost.
  if (hardware_event_.Wait(kInterruptLimit)) hardware_event_.Reset();
}

bool cC167HW::MayHaveReceived(Channel channel) {
  return Memory().Read16(kTimerWord) & kHasReceivedBit[channel];
}

// The receive ring holds more confirmations than there are echo slots, so a receive thread that has
// fallen behind must catch up first. Frames that the firmware has dropped hold nothing up.
bool cC167HW::MayTransmit(Channel channel) {
  const EchoCopies& echoes = echoes_[channel];
  // The cast keeps the count right when slots wrap: last written 5 and last confirmed 250 give 11.
  // Both start at 0xFF, which gives 0. At the limit, 190 and the 62 places of an empty ring make
  // 252, below the 256 slots.
  const auto unconfirmed = static_cast<std::uint8_t>(echoes.last_written - echoes.last_confirmed);
  return unconfirmed <= kMostUnconfirmed || !MayHaveReceived(channel);
}

void cC167HW::OnTransmitted(Channel channel, const CanMessage& frame) {
  echoes_[channel].frames[frame.flags] = frame;
  echoes_[channel].last_written = frame.flags;
}

std::optional<CanMessage> cC167HW::TakeEntry(Channel channel, const C167RingEntry& entry) {
  const auto confirmation = DecodeConfirmation(entry);
  if (!confirmation) return DecodeFrame(entry);
  // Confirming slot 12 after slot 9 also settles 10 and 11, so a skipped confirmation does not
  // hold the count up.
  echoes_[channel].last_confirmed = confirmation->echo_slot;
  CanMessage echo = echoes_[channel].frames[confirmation->echo_slot];
  echo.type |= CanTypeEcho;
  echo.timestamp = confirmation->timestamp;
  return echo;
}

std::optional<TervalonDevice::StatusCodes> cC167HW::PollStatus() {
  const auto code_of = [&](Channel channel) {
    const bool errors = ShowsBusErrors(Memory().Read32(BlockWord(channel, kStateWord)));
    return TakeChannelStatus(channel) | (errors ? std::uint32_t{CanStatusBusError} : 0);
  };
  // Stays empty when no turn is granted, which differs from codes of zero, a real report that
  // nothing is wrong.
  std::optional<StatusCodes> codes;
  if (Spin(kStatusRequests, [&] { return card_.RequestArbitration(kStatusBit); })) {
    codes = StatusCodes{code_of(0), code_of(1)};
  }
  card_.ReleaseArbitration(kStatusBit);
  return codes;
}

}  // namespace norvalib
