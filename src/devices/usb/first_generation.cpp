#include "devices/usb/first_generation.hpp"

#include "base/driver_instances.hpp"

namespace norvalib::usb {
namespace {

constexpr Generation kFirstGeneration{.output16_endpoint = 0x01,
                                      .input16_endpoint = 0x81,
                                      .records_per_transfer = 4,
                                      .in_flight_limit = 4,
                                      .time_units_per_tick = 10,
                                      .tick_seconds = 0.001,
                                      .wrap_seconds = 65.535,
                                      .volts_per_step = kVoltsPerLevelStep};

constexpr Product kDravus{
    7,      8,      {0x216631B0, 0x6097, 0x4D59, {0x93, 0xEF, 0x3E, 0xCC, 0x1B, 0x6C, 0xB3, 0xA0}},
    0x10E8, 0x1408, {1, 1, 0}};
constexpr Product kDravusVh{
    32,     33,     {0x2E045055, 0xD7C2, 0x4B45, {0x87, 0x5B, 0x1B, 0xEC, 0x82, 0x8A, 0x70, 0x0B}},
    0x152A, 0x8422, {1, 1, 0}};

constexpr int kOpenTries = 200;
constexpr Millis kOpenPause = 10ms;
constexpr Millis kTimingPause = 10ms;

/// Guards the claims, and lets one object at a time choose among two devices.
std::recursive_mutex& ClaimMutex() {
  static auto* const mutex = new std::recursive_mutex;
  return *mutex;
}

Firmware WithSharedConfigurations(const char* image) {
  return {'I',
          {image, R"(Driver\Dravus\Firmware\DRAVUS_V2903.S19)",
           R"(Driver\Dravus\Firmware\DRAVUS_V3A03.S19)"}};
}

}  // namespace

FirstGeneration::FirstGeneration(DeviceContext& context, DeviceId index, const Product& product,
                                 DeviceId last_usable, const DravusLimits& limits)
    : cDRAVUS(context, index, kFirstGeneration, product, limits), last_usable_(last_usable) {}

Result FirstGeneration::OpenDriver() {
  return DeviceIndex <= last_usable_ ? cDRAVUS::OpenDriver() : ErrAccessFailed;
}

std::vector<std::string> FirstGeneration::DriverDeviceList() const {
  return DriverInstances({"VmkUsb32", "VmkUsb64"}).value_or(std::vector<std::string>());
}

Result FirstGeneration::OpenUsbDriver() {
  CloseUsb();
  if (!AwaitPresence()) return ErrAccessFailed;
  // A device that runs cannot be asked for its ordering value.
  if (!HasOpenHandles(product_.first) && !HasOpenHandles(product_.last)) {
    for (FirstGeneration* sibling : Siblings<FirstGeneration>()) sibling->AbandonIfIdle(*this);
  }
  usb_.RenewDeviceList();
  return CountDevices() == 1 ? OpenUsbInstance(0) : OpenByOrderingValue();
}

/// The first object serves the device with the larger value. 0 is that of one that did not answer.
Result FirstGeneration::OpenByOrderingValue() {
  const std::lock_guard lock(ClaimMutex());
  const std::uint8_t first = OrderingValueOf(0);
  const std::uint8_t second = OrderingValueOf(1);
  if (first == 0 && second == 0) return ErrAccessFailed;
  const bool wants_larger = DeviceIndex == product_.first;
  const bool takes_second = first == 0 || (second != 0 && (first <= second) == wants_larger);
  return OpenUsbInstance(takes_second ? 1 : 0) == CanOk ? CanOk : ErrAccessFailed;
}

std::uint8_t FirstGeneration::OrderingValueOf(std::size_t instance) {
  const std::uint8_t value = OpenUsbInstance(instance) == CanOk ? DravusOrderQuery() : 0;
  CloseUsb();
  return value;
}

// Instance numbers shift as devices come and go, so the device is looked for by its path, or else
// under a path that is new.
Result FirstGeneration::ReopenUsbDriver() {
  if (known_paths_.empty()) return OpenUsbDriver() == CanOk ? CanOk : ErrAccessFailed;
  CloseUsb();
  if (!AwaitPresence()) return ErrAccessFailed;
  usb_.RenewDeviceList();
  const auto& paths = usb_.DeviceList();
  auto found = std::ranges::find(paths, usb_.Path());
  if (found == paths.end()) {
    found = std::ranges::find_if(
        paths, [this](const auto& path) { return std::ranges::count(known_paths_, path) == 0; });
  }
  return OpenUsbInstance(found - paths.begin()) == CanOk ? CanOk : ErrAccessFailed;
}

Result FirstGeneration::OpenUsbInstance(std::size_t instance) {
  if (instance >= usb_.DeviceList().size()) return ErrAccessFailed;
  if (!Claim(usb_.DeviceList()[instance])) return ErrGeneral;
  for (int tries = 0; tries < kOpenTries && !Interrupted(); ++tries) {
    if (TryOpen(instance)) {
      known_paths_ = usb_.DeviceList();
      return CanOk;
    }
  }
  CloseUsb();
  return ErrAccessFailed;
}

bool FirstGeneration::TryOpen(std::size_t instance) {
  Machine().Pause(kOpenPause);
  ClosePipes();
  if (usb_.Open(instance) != UsbStatus::Ok) return false;
  const UsbStatus status = usb_.ResetAndConfigure();
  if (status == UsbStatus::ConfigurationRefused) usb_.WithdrawConfiguration();
  return status == UsbStatus::Ok && BindPipes();
}

bool FirstGeneration::Claim(const std::string& path) {
  const std::lock_guard lock(ClaimMutex());
  for (const FirstGeneration* sibling : Siblings<FirstGeneration>()) {
    if (sibling != this && sibling->claimed_path_ == path) return false;
  }
  claimed_path_ = path;
  return true;
}

void FirstGeneration::CloseUsb() {
  cDRAVUS::CloseUsb();
  const std::lock_guard lock(ClaimMutex());
  claimed_path_.clear();
}

FlashResult FirstGeneration::FlashFirmwareFiles(const AreaFiles& files, bool forced) {
  return Flasher().UpdateFirmware(files, forced);
}

Result FirstGeneration::SendBitTiming(Channel channel, const BitTiming& timing) {
  return StartWithTiming(EncodeFirstGenerationTiming(channel, timing));
}

cDRAVUS_VMK::cDRAVUS_VMK(DeviceContext& context, DeviceId index, const DravusLimits& limits)
    : FirstGeneration(context, index, kDravus, kDravus.last, limits) {}

Firmware cDRAVUS_VMK::SelectFirmwareFiles() const {
  return WithSharedConfigurations(R"(Driver\Dravus\Firmware\DRAVUS_V4904.S19)");
}

Result cDRAVUS_VMK::SendBitTiming(Channel channel, const BitTiming& timing) {
  Machine().Pause(kTimingPause);
  return FirstGeneration::SendBitTiming(channel, timing);
}

cDRAVUS_VMK_VH::cDRAVUS_VMK_VH(DeviceContext& context, DeviceId index, const DravusLimits& limits)
    : FirstGeneration(context, index, kDravusVh, kDravusVh.first, limits) {}

Firmware cDRAVUS_VMK_VH::SelectFirmwareFiles() const {
  return WithSharedConfigurations(R"(Driver\DravusVH\Firmware\DRAVUS_V4904.S19)");
}

}  // namespace norvalib::usb
