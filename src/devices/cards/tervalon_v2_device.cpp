#include "devices/cards/tervalon_v2_device.hpp"

#include <utility>

#include "devices/cards/tervalon_v2_eeprom.hpp"
#include "devices/cards/tervalon_v2_loader.hpp"

namespace norvalib {

using namespace tervalon;
using namespace tervalon::v2;
using Semaphore = TervalonV2Semaphore;

namespace {

constexpr std::uint16_t kFirmwareRegisterInstruction = 0xFF02;
constexpr std::uint32_t kRegisterAttempts = 25;
constexpr std::uint32_t kStatusAttempts = 26;
constexpr std::uint32_t kFlashAttempts = 3;

constexpr std::uint32_t kEepromLevel = 1;
constexpr std::uint32_t kSerialNumberAddress = 0x40A;

/// This card raises the bit of a bridge's overflow for any of the firmware's own.
constexpr std::uint32_t kFirmwareOverflow = CanStatusBridgeOverflow;

constexpr Semaphore RingSemaphore(Channel channel, Direction ring) {
  if (ring == Direction::Received) {
    return channel == 0 ? Semaphore::FirstReceiveRing : Semaphore::SecondReceiveRing;
  }
  return channel == 0 ? Semaphore::FirstTransmitRing : Semaphore::SecondTransmitRing;
}

void CountSample(LevelHistogram& levels, LevelSample sample) {
  if (sample.first < levels.first.size()) ++levels.first[sample.first];
  if (sample.second < levels.second.size()) ++levels.second[sample.second];
  ++levels.samples;
}

}  // namespace

cC167v2HW::cC167v2HW(DeviceContext& context, DeviceId index, const TervalonLimits& limits)
    : TervalonDevice(context, index, kLayout, limits), card_(context.hardware) {
  HwFilterFlag = true;
}

// ---- Life cycle ----

TervalonDevice::Opening cC167v2HW::OpenCard() {
  if (const Result result = card_.OpenPlxDevice(DeviceIndex); result != CanOk) {
    LogOpenFailure(result);
    return {ErrGeneral};
  }
  card_.ResetCardV2();
  // Only the first card is checked, but one whose download has failed must not open half written.
  if (update_failed_ || !HasAnyCardCheckedFirmware()) {
    update_failed_ = UpdateFirmware(card_, Settings().InstallPath) != CanOk;
    if (update_failed_) return {ErrGeneral, "v2 Driver not found, starting driver-thread"};
    firmware_checked_ = true;
  }
  card_.HoldInReset();
  return {};
}

bool cC167v2HW::HasAnyCardCheckedFirmware() const {
  return std::ranges::any_of(Context().DeviceTable, [](const cHWC* device) {
    const auto* other = dynamic_cast<const cC167v2HW*>(device);
    return other && other->firmware_checked_;
  });
}

// A firmware that does not start is left for the status thread to report.
Result cC167v2HW::RestartFirmware() {
  card_.ResetCardV2();
  Machine().Pause(200ms);
  card_.ReleaseChannelSemaphores();
  Info().DeviceFirmwareInfo = card_.UpperHalf(kFpgaVersionWord);
  PublishVersions(card_.UpperHalf(kHardwareVersionWord), card_.UpperHalf(kFirmwareVersionWord));
  card_.StartApplication();
  return CanOk;
}

void cC167v2HW::PrepareWorkers() {
  const std::lock_guard lock(card_lock_);
  for (Channel channel = 0; channel < kCardChannels; ++channel) {
    InfoOf(channel).Levels.samples = 0;
    InfoOf(channel).Levels.sampling = 0;
  }
  if (!card_.FirmwareStarted()) card_.StartApplication();
  last_life_counter_.reset();
  firmware_dead_ = false;
}

// An open clears the net's flags, and its handle was not there to be told.
Result cC167v2HW::MarkActivity() {
  if (firmware_dead_) ReportDeadFirmware();
  return CanOk;
}

Result cC167v2HW::FlashDevice(const std::string& file) {
  if (!Spin(kFlashAttempts, [&] { return DownloadFirmwareFile(card_, file) == CanOk; })) {
    return ErrGeneral;
  }
  card_.ResetCardV2();
  return CanOk;
}

// ---- Commands ----

Result cC167v2HW::WithBlock(Channel channel, const std::function<void()>& action) {
  const std::lock_guard lock(card_lock_);
  return card_.Holding(BlockSemaphore(channel), action) ? CanOk : ErrGeneral;
}

bool cC167v2HW::WithBothBlocks(const std::function<void()>& action) {
  bool done = false;
  WithBlock(0, [&] { done = card_.Holding(Semaphore::SecondBlock, action); });
  return done;
}

bool cC167v2HW::RequestChannelStart(Channel channel, std::int32_t baud) {
  const BitTiming timing = TimingOf(baud);
  const std::size_t control = BlockWord(channel, kControlWord);
  const bool requested = WithBothBlocks([&] {
    Memory().Write32(BlockWord(channel, kTransmitDelayWord), 0);
    Memory().Write32(BlockWord(channel, kTimingWord), timing.word);
    Memory().Write32(BlockWord(channel, kSecondTimingWord), timing.second_word);
    Memory().Write32(control, (Memory().Read32(control) & 0xFFFF) | kTimingIsElsewhere);
    SetBits(Memory(), kChannelStartWord, 1u << channel);
    SetBits(Memory(), control, kStartRequest);
    card_.ReleaseChannelSemaphores();
  });
  if (requested) Machine().Pause(5ms);
  return requested;
}

// It is not known whether this firmware sets the start flag, so having a turn must do.
bool cC167v2HW::HasChannelStarted(Channel channel) {
  return card_.Holding(BlockSemaphore(channel), [&] {
    Memory().Read32(BlockWord(channel, kControlWord));
    last_overflows_[channel] = {};
  });
}

bool cC167v2HW::SetTxDelay(Channel channel, std::uint32_t delay) {
  return WithBothBlocks([&] { Memory().Write32(BlockWord(channel, kTransmitDelayWord), delay); });
}

Result cC167v2HW::ExecuteInstruction(InstructionBlock& block) {
  const auto code = static_cast<std::uint16_t>(block[0]);
  if (code == kFirmwareRegisterInstruction) return AccessFirmwareRegister(block);
  if (code != kChannelFlagInstruction) return ErrGeneral;
  const Channel channel = block[2] != 0 ? 1 : 0;
  return WithBlock(channel, [&] {
    if (block[1] == 0) SetBits(Memory(), kChannelFlagWord, 1u << channel);
  });
}

Result cC167v2HW::AccessFirmwareRegister(InstructionBlock& block) {
  const auto access = [&] {
    if (block[1] != 0) {
      Memory().Write32(kFirmwareRegisterWord, block[2]);
    } else {
      block[2] = Memory().Read32(kFirmwareRegisterWord);
    }
  };
  const auto attempt = [&] {
    if (WithBlock(0, access) == CanOk) return true;
    SleepFor(0ms);
    return false;
  };
  return Spin(kRegisterAttempts, attempt) ? CanOk : ErrGeneral;
}

Result cC167v2HW::ReadEEPROM(std::uint32_t level, std::uint32_t address, MutableBytes data) {
  return level == kEepromLevel ? ReadEeprom(card_, address, data) : ErrGeneral;
}

Result cC167v2HW::WriteEEPROM(std::uint32_t level, std::uint32_t address, Bytes data) {
  return level == kEepromLevel ? WriteEeprom(card_, address, data) : ErrGeneral;
}

Result cC167v2HW::GetHWSerialNumber(SerialNumber& serial) {
  std::array<std::uint8_t, 4> bytes{};
  const Result result = ReadEeprom(card_, kSerialNumberAddress, bytes);
  serial = {.high = LoadBig<std::uint16_t>(bytes),
            .low = std::uint32_t{LoadBig<std::uint16_t>(bytes, 2)} << 16};
  return result;
}

Result cC167v2HW::EnableCanLevelHist(Channel channel, bool on) {
  return WithBlock(channel, [&] {
    (on ? SetBits : ClearBits)(Memory(), kLevelEnableWord, 1u << channel);
    InfoOf(channel).Levels.samples = 0;
    InfoOf(channel).Levels.sampling = on;
  });
}

Result cC167v2HW::ApplyBridgeFilter(Channel channel) {
  if (channel >= kCardChannels) return ErrGeneral;
  const auto entries = BridgeEntries(channel);
  std::vector<std::uint8_t> table;
  AppendLittle<std::uint32_t>(table, static_cast<std::uint32_t>(entries.size()));
  for (const BridgeEntry& entry : entries) {
    for (const std::uint32_t word : {entry.id & entry.mask, entry.mask, entry.extra}) {
      AppendLittle<std::uint32_t>(table, word);
    }
  }
  return WithBlock(channel, [&] {
    WriteWords(Memory(), kBridgeTable[channel], table);
    SetBits(Memory(), BlockWord(channel, kControlWord), kReloadBridgeTable);
  });
}

// ---- For the threads ----

bool cC167v2HW::RequestRing(Channel channel, Direction ring) {
  return card_.AcquireSemaphore(RingSemaphore(channel, ring));
}

void cC167v2HW::ReleaseRing(Channel channel, Direction ring) {
  card_.ReleaseSemaphore(RingSemaphore(channel, ring));
}

std::optional<CanMessage> cC167v2HW::TakeEntry(Channel channel, const C167RingEntry& entry) {
  const auto sample = DecodeLevelSample(entry);
  if (!sample) return DecodeFrame(entry);
  CountSample(InfoOf(channel).Levels, *sample);
  return std::nullopt;
}

std::optional<TervalonDevice::StatusCodes> cC167v2HW::PollStatus() {
  StatusCodes codes{};
  std::uint32_t life_counter = 0, position = 0;
  const bool granted = Spin(kStatusAttempts, [&] {
    return card_.AcquireSemaphore(Semaphore::FirstBlock) ||
           card_.AcquireSemaphore(Semaphore::SecondBlock);
  });
  if (granted) codes = {ReadControllerStatusV2(0), ReadControllerStatusV2(1)};
  // Read also without the semaphores, which a card that has gone never grants, and a firmware that
  // has stopped may hold for good. Neither shows any life.
  life_counter = Memory().Read32(kLifeCounterWord);
  if (granted) position = Memory().Read32(kPositionWord);
  card_.ReleaseSemaphore(Semaphore::FirstBlock);
  card_.ReleaseSemaphore(Semaphore::SecondBlock);

  if (granted) Log().LogFirmwareState(life_counter, position);
  if (std::exchange(last_life_counter_, life_counter) != life_counter) {
    return granted ? std::optional(codes) : std::nullopt;
  }
  LogFailure("FW not responsible");
  firmware_dead_ = true;
  ReportDeadFirmware();
  EndStatusThread();
  return std::nullopt;
}

std::uint32_t cC167v2HW::ReadControllerStatusV2(Channel channel) {
  std::uint32_t code = TakeChannelStatus(channel);
  if (ShowsBusErrors(Memory().Read32(BlockWord(channel, kStateWord)))) code |= CanStatusBusError;
  for (std::size_t i = 0; i < kOverflowCounterWords.size(); ++i) {
    const std::uint32_t count = Memory().Read32(BlockWord(channel, kOverflowCounterWords[i]));
    if (count > std::exchange(last_overflows_[channel][i], count)) code |= kFirmwareOverflow;
  }
  return code;
}

void cC167v2HW::ReportDeadFirmware() {
  for (Channel channel = 0; channel < kCardChannels; ++channel) {
    NetOf(channel).NetErrorFlags = 0;
    ReportNetError(channel, NetError::FirmwareDead);
  }
}

}  // namespace norvalib
