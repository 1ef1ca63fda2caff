#include "devices/cards/plx_bridge.hpp"

#include <cstring>
#include <utility>

namespace norvalib::plx {
namespace {

constexpr std::uint16_t kPlxVendor = 0x10B5;
constexpr std::uint16_t kPci9030 = 0x9030;
constexpr std::uint16_t kTervalonSubsystem = 0x3413;

constexpr std::uint16_t kEepromSize = 136;
constexpr std::uint16_t kSubsystemWordAt = 12;
constexpr std::uint32_t kSubsystemWithoutVendor = std::uint32_t{kTervalonSubsystem} << 16;
constexpr std::uint32_t kSubsystemWord = kSubsystemWithoutVendor | kPlxVendor;

DeviceKey SearchKey() {
  DeviceKey key;
  std::memset(&key, 0xFF, sizeof key);  // All ones match any value.
  key.vendor = kPlxVendor;
  key.device = kPci9030;
  key.subsystem_device = kTervalonSubsystem;
  return key;
}

}  // namespace

Result Bridge::DetectTervalonV2Card(std::uint32_t index) {
  Close();
  key_ = SearchKey();
  if (library_.Load(kLibraryName) != CanOk ||
      library_->DeviceFind(&key_, static_cast<std::uint16_t>(index)) != kSuccess || !Open()) {
    return ErrDeviceNotReady;
  }
  const Result result = CheckEeprom();
  Close();
  return result;
}

Result Bridge::CheckEeprom() {
  Status status = 0;
  library_->EepromPresent(&device_, &status);
  if (status != kSuccess) return ErrDeviceNotReady;

  std::uint32_t subsystem = 0;
  for (std::uint16_t at = 0; at < kEepromSize; at += sizeof subsystem) {
    std::uint32_t word = 0;
    if (library_->EepromReadByOffset(&device_, at, &word) != kSuccess) return ErrDeviceNotReady;
    if (at == kSubsystemWordAt) subsystem = word;
  }
  if (subsystem == kSubsystemWithoutVendor) {
    library_->EepromWriteByOffset(&device_, kSubsystemWordAt, kSubsystemWord);
    return CanOk;
  }
  return subsystem == kSubsystemWord ? CanOk : ErrNotApplicable;
}

Bridge::BarTable Bridge::MapBars() {
  BarTable bars;
  if (!Open()) return bars;
  std::uint8_t number = 0;
  for (Region& bar : bars) {
    BarProperties properties{};
    void* address = nullptr;
    if (library_->PciBarProperties(&device_, number, &properties) == kSuccess &&
        !properties.is_io_space && library_->PciBarMap(&device_, number, &address) == kSuccess) {
      bar = {reinterpret_cast<std::uintptr_t>(address), static_cast<std::size_t>(properties.size)};
    }
    ++number;
  }
  return bars;
}

bool Bridge::RegisterCardNotification() {
  Interrupt interrupt{.sources = kLocalToPciInterrupt1};
  return library_->NotificationRegisterFor(&device_, &interrupt, &notification_) == kSuccess;
}

void Bridge::EnableInterrupts(std::uint8_t sources) {
  Interrupt interrupt{.sources = sources};
  library_->InterruptEnable(&device_, &interrupt);
}

bool Bridge::AwaitNotification(Millis limit) {
  const auto milliseconds = static_cast<std::uint64_t>(limit.count());
  return library_->NotificationWait(&device_, &notification_, milliseconds) == kSuccess;
}

bool Bridge::Open() {
  device_ = {};
  is_open_ = library_->DeviceOpen(&key_, &device_) == kSuccess;
  return is_open_;
}

void Bridge::Close() {
  if (std::exchange(is_open_, false)) library_->DeviceClose(&device_);
}

}  // namespace norvalib::plx
