// The commands that applications give a running device.

#include <algorithm>
#include <ranges>

#include "base/wait.hpp"
#include "core/bit_timing.hpp"
#include "devices/usb/dravus.hpp"

namespace norvalib::usb {
namespace {

/// Prescaler * 256 + timing, by index. 0 for a bit rate that the firmware does not have.
constexpr std::array<std::uint16_t, 7> kTimings = {0x4416, 0,      0xC43E, 0xC93E,
                                                   0xD33E, 0xD83E, 0xF13E};
constexpr std::array<std::uint16_t, 7> kSpecialTimings = {0xC318, 0xC418, 0xC718, 0xCF18,
                                                          0xDF18, 0xE718, 0xFB3A};

/// By access level.
constexpr std::array<std::uint32_t, 4> kEepromSizes = {0, 2048, 256, 104};
constexpr Millis kQueueLimit = 1s;

constexpr std::uint16_t kSerialAddress = 2000;
constexpr std::uint8_t kSpareSerialAddress = 10;
constexpr std::uint8_t kSerialSize = 4;
constexpr int kSerialWriteAttempts = 3;

/// In bit/s; 0 for those that the device does not measure a load for.
std::uint32_t NominalBitRate(std::int32_t baud) {
  if (IsUserTiming(baud)) return (baud >> 16 & 0x1FFF) * 1000;
  const std::uint8_t index = BaudIndexOf(baud);
  return index < kTimings.size() && kTimings[index] != 0 ? kBitRates[index] : 0;
}

InstructionBlock BlockOf(const DravusCommand& command) {
  InstructionBlock block;
  std::ranges::copy(command, block.begin());
  return block;
}

}  // namespace

std::uint16_t cDRAVUS::TimingWordFor(std::uint32_t index) const {
  return index < kTimings.size() ? (special_firmware_ ? kSpecialTimings : kTimings)[index] : 0;
}

Result cDRAVUS::GetBitTiming(std::int32_t baud) { return TimingWordFor(baud); }

std::optional<BitTiming> cDRAVUS::TimingFor(std::int32_t baud) const {
  const auto word = IsUserTiming(baud) ? TimingWordOf(baud) : TimingWordFor(BaudIndexOf(baud));
  if (word == 0 && !IsUserTiming(baud)) return std::nullopt;
  return BitTiming{static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word),
                   TimingOptionsOf(baud)};
}

double cDRAVUS::GetUserBitTime(Channel channel) {
  constexpr double kClockPeriod = 2e-8;
  const std::int32_t baud = NetOf(channel).NetBaud;
  return IsUserTiming(baud) ? ((baud >> 8 & 0x3F) + 1) * kClockPeriod * QuantaOf(baud) : 0.0;
}

Result cDRAVUS::SetBaudrate(Channel channel, std::int32_t baud) {
  const auto timing = TimingFor(baud);
  // Neither refusal reaches the device, which runs on as it was.
  if (!timing) return RefuseBaudrate(channel, ErrAccessFailed);
  if (!HasControllerFor(channel)) return RefuseBaudrate(channel, ErrNoFreePort);
  const Result result = SendBitTiming(channel, *timing);
  RestartClocks();
  queue_.Clear();
  if (result != CanOk) return result;
  baud_set_[channel] = true;
  SendBusloadBitrate(channel, baud);
  return CanOk;
}

Result cDRAVUS::StartWithTiming(const TimingCommands& commands) {
  const bool started = Post(commands[0]) && Post(commands[1]) && Send({DravusCmdStart}) == CanOk;
  return started ? CanOk : ErrAccessFailed;
}

void cDRAVUS::RestartClocks() {
  for (CSyncTimestamp& synchroniser : synchronisers_) synchroniser.Reset();
  // Whichever channel is set up, and also after a change that failed: the times of a channel that
  // may run must not go back. Only while none of those that share the timer may run do they start
  // from 0 again.
  const bool a_channel_of_the_timer_may_run = std::ranges::any_of(
      std::views::iota(Channel{0}, kChannelCount),
      [this](Channel channel) { return HasCanTime(channel) && MayRun(channel); });
  timer_overflow_.Reset(a_channel_of_the_timer_may_run);
}

void cDRAVUS::SendBusloadBitrate(Channel channel, std::int32_t baud) {
  const std::uint32_t rate = NominalBitRate(baud);
  if (rate == 0) return;
  DravusCommand command = {DravusCmdBusloadBitrate, 0, 0, GetChannelMapping(channel)};
  StoreBig<std::uint32_t>(command, 4, rate);
  Send(BlockOf(command));
}

Result cDRAVUS::SetTxTimeout(Channel, std::uint32_t timeout) {
  return Send({DravusCmdSetTxTimeout, 0, timeout >> 8, timeout, timeout >> 8, timeout});
}

Result cDRAVUS::BlinkLED(std::uint32_t first, std::uint32_t second, std::uint32_t third) {
  return Send({DravusCmdExtended, kSubBlinkLed, first, second, third});
}

Result cDRAVUS::Flush(Channel channel, std::uint32_t deadline) {
  // In the order that a frame passes them, so that none slips between two tests.
  const auto flushed = [&] {
    if (HasTransmitMessages(channel) || frames_in_hand_[channel]) return false;
    const auto usb_channel = LogicalToUsbChannel(channel);
    return !usb_channel || credits_.IsSettled(channel, *usb_channel);
  };
  for (; !flushed(); SleepFor(1ms)) {
    if (shutting_down_) return ErrDeviceNotReady;
    const bool passed = static_cast<std::int32_t>(SystemMilliseconds() - deadline) >= 0;
    if (passed && deadline != kNoFlushDeadline) return ErrFlushTimeout;
  }
  // After a loss the counts start again, and agree, though the frames that were lost never did.
  return frames_lost_[channel].exchange(false) ? ErrAccessFailed : CanOk;
}

Result cDRAVUS::GetCanLevel(std::uint32_t mode, Channel channel, std::uint32_t value,
                            CanLevel& level) {
  constexpr double kNoLevel = -1.0;
  constexpr std::uint32_t kRecessive = 3, kDominant = 1, kSecondChannel = 4;
  const std::uint32_t side = channel == 0 ? 0 : kSecondChannel;
  InstructionBlock block = {DravusCmdBusLevel, kDominant + side};
  if (mode == 0) block = {DravusCmdBusLevel, kRecessive + side, value >> 8, value};

  level = {kNoLevel, kNoLevel};
  if (const Result result = ExecuteInstruction(block); result != CanOk) return result;
  if (block[3] == 0) level.first = block[1] * kVoltsPerLevelStep;
  if (block[4] == 0) level.second = block[2] * kVoltsPerLevelStep;
  return CanOk;
}

Result cDRAVUS::EnableCanLevelHist(Channel, bool on) {
  return Send({DravusCmdExtended, kSubLevelSampling, on});
}

bool cDRAVUS::MayAccessEeprom(std::uint32_t level, std::uint32_t address,
                              std::size_t length) const {
  return level > 0 && level < kEepromSizes.size() && IsEepromAccessAllowed(level) &&
         std::uint64_t{address} + length <= kEepromSizes[level];
}

/// As Exchange, but waits a while for room in the queue.
std::optional<DravusReply> cDRAVUS::ExchangePiece(const DravusCommand& command) {
  WaitUntil([this] { return !queue_.IsFull(); }, kQueueLimit);
  return Exchange(command, kUsualPolls);
}

Result cDRAVUS::ReadEEPROM(std::uint32_t level, std::uint32_t address, MutableBytes data) {
  if (!MayAccessEeprom(level, address, data.size())) return ErrGeneral;
  for (std::size_t done = 0; done < data.size(); done += kMaxPieceSize) {
    const std::size_t length = std::min(kMaxPieceSize, data.size() - done);
    const auto reply =
        ExchangePiece(EncodeEepromCommand(DravusCmdEepromRead, address + done, length));
    if (!reply) return ErrGeneral;
    std::copy_n(&(*reply)[kPieceOffset], length, &data[done]);
  }
  return CanOk;
}

Result cDRAVUS::WriteEEPROM(std::uint32_t level, std::uint32_t address, Bytes data) {
  if (!MayAccessEeprom(level, address, data.size())) return ErrGeneral;
  for (std::size_t done = 0; done < data.size(); done += kMaxPieceSize) {
    const std::size_t length = std::min(kMaxPieceSize, data.size() - done);
    DravusCommand command = EncodeEepromCommand(DravusCmdEepromWrite, address + done, length);
    std::copy_n(&data[done], length, &command[kPieceOffset]);
    const auto reply = ExchangePiece(command);
    if (!reply || (*reply)[1] != kAccepted) return ErrGeneral;
  }
  return CanOk;
}

Result cDRAVUS::GetHWSerialNumber(SerialNumber& serial) {
  const std::uint32_t known = serial_bytes_;
  const auto bytes = known != 0 ? known : ReadSerialBytes();
  if (!bytes) return ErrGeneral;
  serial_bytes_ = *bytes;
  serial = {.high = *bytes >> 16, .low = *bytes << 16};
  return CanOk;
}

/// An EEPROM that has no serial number yet gets that of the device's second store.
std::optional<std::uint32_t> cDRAVUS::ReadSerialBytes() {
  const auto read = [this](const DravusCommand& command, std::size_t offset) {
    const auto reply = Exchange(command, kUsualPolls);
    return reply ? std::optional(LoadBig<std::uint32_t>(*reply, offset)) : std::nullopt;
  };
  auto bytes =
      read(EncodeEepromCommand(DravusCmdEepromRead, kSerialAddress, kSerialSize), kPieceOffset);
  if (bytes != UINT32_MAX) return bytes;
  bytes = read({DravusCmdEepromQuery, kSpareSerialAddress, kSerialSize}, 3);
  if (!bytes) return std::nullopt;

  DravusCommand write = EncodeEepromCommand(DravusCmdEepromWrite, kSerialAddress, kSerialSize);
  StoreBig<std::uint32_t>(write, kPieceOffset, *bytes);
  for (int attempt = 0; attempt < kSerialWriteAttempts; ++attempt) {
    if (Send(BlockOf(write)) == CanOk) return bytes;
  }
  return std::nullopt;
}

}  // namespace norvalib::usb
