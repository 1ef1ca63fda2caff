#include "devices/usb/second_generation.hpp"

#include <utility>

#include "base/driver_instances.hpp"
#include "core/bit_timing.hpp"
#include "firmware/release_values.hpp"

namespace norvalib::usb {
namespace {

constexpr Generation kSecondGeneration{.output16_endpoint = 0x05,
                                       .input16_endpoint = 0x85,
                                       .records_per_transfer = 16,
                                       .in_flight_limit = 16,
                                       .time_units_per_tick = 1,
                                       .tick_seconds = 0.0001,
                                       .wrap_seconds = 6.5535,
                                       .volts_per_step = 5.0 / 2047};

constexpr BitTiming kTimings[] = {{0x2A, 0xC003}, {0x39, 0xC004}, {0x39, 0xC007},
                                  {0x39, 0xC00F}, {0x39, 0xC01F}, {0x39, 0xC027},
                                  {0x39, 0xC04F}, {0x39, 0xC0C7}, {0x39, 0xC18F}};

constexpr int kConfigurationTries = 5;
constexpr Millis kOpenPause = 10ms;

/// While this EEPROM byte is set, the device stays in its boot loader.
constexpr std::uint32_t kBootMarkerAddress = 2007;
constexpr Millis kBootMarkerPause = 1s;

}  // namespace

cDRAVUS_VMK_2::cDRAVUS_VMK_2(DeviceContext& context, DeviceId index, const Product& product,
                             const DravusLimits& limits)
    : cDRAVUS(context, index, kSecondGeneration, product, limits) {}

Result cDRAVUS_VMK_2::CheckHardware() {
  return cDRAVUS::CheckHardware() == CanOk ? CanOk : ErrDeviceNotReady;
}

std::vector<std::string> cDRAVUS_VMK_2::DriverDeviceList() const {
  // The key is missing for a moment while a device is being enumerated.
  return DriverInstances({"VmK_USB20", "VmK_USB20"}).value_or(std::vector<std::string>());
}

std::uint32_t cDRAVUS_VMK_2::GetChannelCount() {
  return release_ & kReleaseBit8 && release_ & kReleaseBit12 ? 1 : kUsbChannels;
}

Result cDRAVUS_VMK_2::SetBaudrate(Channel channel, std::int32_t baud) {
  return channel == kKLineChannel ? SetChannel2Baudrate(baud) : cDRAVUS::SetBaudrate(channel, baud);
}

std::optional<BitTiming> cDRAVUS_VMK_2::TimingFor(std::int32_t baud) const {
  if (!IsUserTiming(baud) && BaudIndexOf(baud) >= std::size(kTimings)) return std::nullopt;
  BitTiming timing = IsUserTiming(baud)
                         ? BitTiming{static_cast<std::uint8_t>(baud >> 16), TimingWordOf(baud)}
                         : kTimings[BaudIndexOf(baud)];
  timing.options = TimingOptionsOf(baud);
  return timing;
}

Result cDRAVUS_VMK_2::SendBitTiming(Channel channel, const BitTiming& timing) {
  baud_set_[channel] = true;
  return StartWithTiming(EncodeSecondGenerationTiming(channel, timing));
}

// Every row of kTimings follows this rule: the "prescaler" holds the segments, and the timing word
// divides a clock of 60 MHz.
double cDRAVUS_VMK_2::GetUserBitTime(Channel channel) {
  constexpr double kClock = 60e6;
  const std::int32_t baud = NetOf(channel).NetBaud;
  return IsUserTiming(baud) ? ((baud & 0x3FF) + 1) * QuantaOf(baud >> 16) / kClock : 0.0;
}

Result cDRAVUS_VMK_2::OpenDeviceBySerial(bool keep_assignment) {
  CloseUsb();
  if (!AwaitPresence()) return ErrAccessFailed;
  usb_.RenewDeviceList();
  if (!keep_assignment && ReleaseIdleSiblings()) AssignSerialNumbers(EnumerateSerialNumbers());
  if (OpenAssignedDevice()) return CanOk;
  CloseUsb();
  return ErrAccessFailed;
}

bool cDRAVUS_VMK_2::OpenAssignedDevice() {
  for (std::size_t instance = 0;; ++instance) {
    Machine().Pause(kOpenPause);
    const Identity identity = ReadSerialDescriptor(instance);
    if (identity.status == UsbStatus::NotResponding) continue;
    if (identity.status != UsbStatus::Ok) return false;
    if (identity.ours && identity.serial == AssignedSerial) {
      release_ = identity.release;
      return ConfigureInstance(instance) && BindPipes();
    }
  }
}

bool cDRAVUS_VMK_2::ConfigureInstance(std::size_t instance) {
  for (int tries = 1;; ++tries) {
    UsbStatus status = usb_.ResetAndConfigure();
    if (status == UsbStatus::Ok) return true;
    if (status == UsbStatus::ConfigurationRefused) {
      status = usb_.WithdrawConfiguration();
    } else if (status == UsbStatus::NotResponding) {
      status = usb_.CyclePort();
    }
    if (status != UsbStatus::Ok || tries == kConfigurationTries) return false;
    Machine().Pause(kOpenPause);
    if (usb_.Open(instance) != UsbStatus::Ok) return false;
  }
}

/// Leaves the instance open.
cDRAVUS_VMK_2::Identity cDRAVUS_VMK_2::ReadSerialDescriptor(std::size_t instance) {
  if (const UsbStatus status = usb_.Open(instance); status != UsbStatus::Ok) return {status};
  std::array<std::uint8_t, kDeviceDescriptorSize> bytes{};
  const UsbStatus status = usb_.GetDescriptor(UsbDescriptorType::Device, 0, bytes).status;
  if (status != UsbStatus::Ok) return {status};

  const UsbDeviceDescriptor device = DecodeDeviceDescriptor(bytes);
  std::array<std::uint8_t, kMaxStringDescriptorSize> text{};
  return {.status = usb_.GetDescriptor(UsbDescriptorType::String, device.serial_index, text).status,
          .ours = device.vendor == product_.UsbVendorId && device.product == product_.UsbProductId,
          .release = device.release,
          .serial = DecodeSerialNumber(text)};
}

std::vector<std::uint64_t> cDRAVUS_VMK_2::EnumerateSerialNumbers() {
  std::vector<std::uint64_t> serials;
  for (std::size_t instance = 0;; ++instance) {
    const Identity identity = ReadSerialDescriptor(instance);
    usb_.Close();
    if (identity.status == UsbStatus::NotResponding) continue;
    if (identity.status != UsbStatus::Ok) return serials;
    if (identity.ours) serials.push_back(identity.serial);
  }
}

/// Has the devices closed that run unused. True when none runs after that.
bool cDRAVUS_VMK_2::ReleaseIdleSiblings() {
  const auto siblings = Siblings<cDRAVUS_VMK_2>();
  for (cDRAVUS_VMK_2* sibling : siblings) sibling->ReleaseIfIdle(*this);
  return std::ranges::none_of(siblings, [](cDRAVUS_VMK_2* sibling) { return sibling->IsOnline(); });
}

void cDRAVUS_VMK_2::AssignSerialNumbers(std::vector<std::uint64_t> serials) {
  std::ranges::sort(serials);
  for (cDRAVUS_VMK_2* sibling : Siblings<cDRAVUS_VMK_2>()) {
    const std::size_t rank = sibling->DeviceIndex - product_.first;
    if (rank < serials.size()) {
      sibling->AssignedSerial = serials[rank];
    } else if (std::ranges::binary_search(serials, sibling->AssignedSerial.load())) {
      // That device is another object's now.
      sibling->AssignedSerial = 0;
    }
  }
}

// A file without a configured checksum may be anything, so it is looked at before the device is
// sent into its boot loader.
Result cDRAVUS_VMK_2::CheckFirmwareFiles(const AreaFiles& files) const {
  const Result result = cDRAVUS::CheckFirmwareFiles(files);
  const bool unchecked = ExpectedFirmwareChecksum(files.image) == 0;
  if (result != CanOk && !(result == ErrFirmwareUnsupported && unchecked)) return result;
  std::string refusal;
  if (CFlashDRAVUS::LoadApplicationPages(Settings().InstallPath + files.image, refusal)) {
    return CanOk;
  }
  Log().LogTrigger(TriggerGroup::Software, LogDevice::Dravus, "Firmware file %s refused: %s",
                   files.image.c_str(), refusal.c_str());
  return ErrFirmwareUnsupported;
}

FlashResult cDRAVUS_VMK_2::FlashFirmwareFiles(const AreaFiles& files, bool) {
  return Flasher().DownloadHexImage(files.image, GetFlashRestartDelay());
}

void cDRAVUS_VMK_2::EnterBootMode() {
  boot_mode_ = true;
  WriteBootMarker(1);
  cDRAVUS::EnterBootMode();
}

void cDRAVUS_VMK_2::LeaveBootMode() {
  if (!std::exchange(boot_mode_, false)) return;
  Machine().Pause(kBootMarkerPause);
  WriteBootMarker(0);
}

void cDRAVUS_VMK_2::WriteBootMarker(std::uint8_t value) {
  WriteEEPROM(1, kBootMarkerAddress, {&value, 1});
}

}  // namespace norvalib::usb
