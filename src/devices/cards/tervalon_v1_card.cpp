/*
 * Reaches the card through one of two kernel drivers and controls its processor and the
 * arbitration word. Opening goes from the driver to the mapped window and then to the event, which
 * is registered with the driver; a failed step ends the sequence. The remaining operations use the
 * mapped window without checking it, so they need a successful opening first.
 */
#include "devices/cards/tervalon_v1_card.hpp"

namespace norvalib::tervalon::v1 {
namespace {

constexpr std::uint32_t C167MIoctlMapDpram = 0xA0282540;
constexpr std::uint32_t C167MIoctlRegisterEvent = 0xA0282548;
constexpr std::uint32_t C167MIoctlGetCardInfo = 0xA028254C;
constexpr std::size_t kCardInfoSize = 12;

constexpr char kSingleCardPath[] = "\\\\.\\C167D00";
constexpr std::uint32_t C167IoctlMapDpram = 0x9C402540;
constexpr std::uint32_t C167IoctlRegisterEvent = 0x9C402548;
constexpr Result kErrSingleCardNotMapped = ErrDllFunctionMissing;

constexpr std::uint32_t kServiceEventParameter = 5000;
constexpr std::uint32_t kFlasherEventParameter = 50'000'000;

}  // namespace

Result Card::OpenMultiCardDriver(DeviceId device) {
  Open(Format("\\\\.\\C167M%02u", device));
  if (!driver_) return ErrDeviceNotReady;
  std::array<std::uint8_t, kCardInfoSize> info{};
  // Only the size of the answer matters here; a failed call gives an empty optional, which also
  // differs from it.
  if (driver_->Control(C167MIoctlGetCardInfo, {}, info) != info.size()) return ErrDriverOpen;
  if (!MapWindow(C167MIoctlMapDpram)) return ErrDriverWindow;
  if (!CreateCardEvent(CardEventName(device))) return ErrDriverEventCreate;
  return RegisterEvent(C167MIoctlRegisterEvent, kServiceEventParameter) ? CanOk
                                                                        : ErrDriverEventRegister;
}

Result Card::OpenSingleCardDriver() {
  Open(kSingleCardPath);
  // Also fails when no driver was opened, so both cases give the same code.
  if (!MapWindow(C167IoctlMapDpram)) return kErrSingleCardNotMapped;
  if (!CreateCardEvent("C167EVT00")) return ErrDriverEventRegister;
  RegisterEvent(C167IoctlRegisterEvent, kServiceEventParameter);
  return CanOk;
}

bool Card::C167DrvOpen() {
  Open(kSingleCardPath);
  return MapWindow(C167IoctlMapDpram) && CreateCardEvent("MyKeEvent") &&
         RegisterEvent(C167IoctlRegisterEvent, kFlasherEventParameter);
}

void Card::Open(const std::string& path) {
  // The window goes before the driver that maps it, and the old driver is closed before the path
  // is opened again.
  window_.reset();
  driver_.reset();
  driver_ = machine_.OpenDriver(path, Sharing::Shared);
}

bool Card::MapWindow(std::uint32_t control) {
  std::array<std::uint8_t, kWordSize> address{};
  // An empty optional compares as less than any size, so a failed call is refused together with a
  // short answer.
  if (!driver_ || driver_->Control(control, {}, address) < address.size()) return false;
  window_ = machine_.OpenWindow(LoadLittle<std::uint32_t>(address), kWindowSize);
  return window_ != nullptr;
}

bool Card::CreateCardEvent(const std::string& name) {
  // With manual reset the event stays set until the waiting side resets it.
  event_ = NamedEvent::Create(name, ResetMode::Manual);
  return static_cast<bool>(event_);
}

bool Card::RegisterEvent(std::uint32_t control, std::uint32_t parameter) const {
  const auto request = ControlWords(driver_->EventToken(event_), 0, parameter, 0);
  return driver_->Control(control, request, {}).has_value();
}

void Card::Initialise() const {
  window_->Write32(kFirstPreset.word, 0);
  window_->Write32(kStartWord, 0);
  Write(kFirstPreset);
  window_->Write32(kRunControl, kRun);
  Write(kSecondPreset);
  // Drops start requests and event bits left from an earlier session.
  ClearControlWords();
}

// The presets are written while the processor is held, and the first one again after its release.
// The pauses add up to 35 ms before `settling_time`, so 300 ms blocks the caller for at least 335
// ms.
void Card::Restart(Millis settling_time) const {
  window_->Write32(kRunControl, kHold);
  machine_.Pause(10ms);
  window_->Write32(kStartWord, 0);
  Write(kFirstPreset);
  Write(kSecondPreset);
  window_->Write32(kRunControl, kRun);
  machine_.Pause(5ms);
  // Requests made before the restart would otherwise still stand in the arbitration word.
  ReleaseAllArbitration();
  machine_.Pause(10ms);
  window_->Write32(kRunControl, kReleased);
  machine_.Pause(10ms);
  Write(kFirstPreset);
  ClearControlWords();
  machine_.Pause(settling_time);
}

void Card::ClearControlWords() const {
  for (Channel channel = 0; channel < kCardChannels; ++channel) {
    window_->Write32(kOrigin + ChannelBlock(channel) + kControlWord, 0);
  }
}

bool Card::RequestArbitration(std::uint32_t bits) const {
  SetBits(*window_, kArbitrationWord, bits);
  // Every requested bit must read back as set. After a refusal the request still stands, so a
  // later try can succeed, and the caller has to release it in the end.
  return (window_->Read32(kArbitrationWord) & bits) == bits;
}

void Card::ReleaseArbitration(std::uint32_t bits) const {
  ClearBits(*window_, kArbitrationWord, bits);
}

void Card::ReleaseAllArbitration() const {
  for (const std::uint32_t bit : kAllArbitrationBits) ReleaseArbitration(bit);
}

bool Card::IsFirmwareRunning() const {
  // Only the low byte is compared; the rest of the word may hold anything.
  return static_cast<std::uint8_t>(window_->Read32(kRunningMarkWord)) == kRunningMark;
}

}  // namespace norvalib::tervalon::v1
