#pragma once

#include "devices/usb/dravus.hpp"

namespace norvalib::usb {

/// What the USB 2.0 products have in common. The devices of a product are given to its objects in
/// the order of their serial numbers, whenever none of them is in use.
class cDRAVUS_VMK_2 : public cDRAVUS {
 public:
  Result CheckHardware() override;
  std::uint32_t GetChannelCount() override;
  Result SetBaudrate(Channel channel, std::int32_t baud) override;
  double GetUserBitTime(Channel channel) override;

 protected:
  // Two bits of a device's release number, which tell its variant.
  static constexpr std::uint16_t kReleaseBit8 = 1 << 8;
  static constexpr std::uint16_t kReleaseBit12 = 1 << 12;

  cDRAVUS_VMK_2(DeviceContext& context, DeviceId index, const Product& product,
                const DravusLimits& limits);

  virtual Millis GetFlashRestartDelay() const { return 3s; }

  /// Of the device that was opened last.
  std::uint16_t Release() const { return release_; }

 private:
  struct Identity {
    UsbStatus status;
    bool ours = false;
    std::uint16_t release = 0;
    std::uint64_t serial = 0;
  };

  Result OpenUsbDriver() override { return OpenDeviceBySerial(false); }
  Result ReopenUsbDriver() override { return OpenDeviceBySerial(true); }
  Result CheckFirmwareFiles(const AreaFiles& files) const override;
  FlashResult FlashFirmwareFiles(const AreaFiles& files, bool forced) override;
  void EnterBootMode() override;
  void LeaveBootMode() override;
  std::vector<std::string> DriverDeviceList() const override;
  bool NeedsIdleUsbReset() const override { return false; }
  bool CheckSpecialFirmware(const InstructionBlock&) const override { return false; }
  bool IsEepromAccessAllowed(std::uint32_t level) const override { return level == 1; }
  std::optional<BitTiming> TimingFor(std::int32_t baud) const override;
  Result SendBitTiming(Channel channel, const BitTiming& timing) override;

  Result OpenDeviceBySerial(bool keep_assignment);
  bool OpenAssignedDevice();
  bool ConfigureInstance(std::size_t instance);
  Identity ReadSerialDescriptor(std::size_t instance);
  std::vector<std::uint64_t> EnumerateSerialNumbers();
  bool ReleaseIdleSiblings();
  void AssignSerialNumbers(std::vector<std::uint64_t> serials);
  void WriteBootMarker(std::uint8_t value);

  std::atomic<std::uint64_t> AssignedSerial = 0;
  std::atomic<std::uint16_t> release_ = 0;
  bool boot_mode_ = false;
};

}  // namespace norvalib::usb
