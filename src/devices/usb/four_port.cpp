#include "devices/usb/four_port.hpp"

namespace norvalib::usb {
namespace {

constexpr Product kFourPort{
    24,     27,     {0x1A2B99A2, 0x5CF4, 0x47DE, {0x80, 0x1B, 0xD3, 0x79, 0x0A, 0x2D, 0xC5, 0xA2}},
    0x152A, 0x8420, {1, 1, 0}};

constexpr Millis kCommandPause = 10ms;

}  // namespace

cDRAVUS_OBRA2x4::cDRAVUS_OBRA2x4(DeviceContext& context, DeviceId index, const DravusLimits& limits)
    : FirstGeneration(context, index, kFourPort, kFourPort.first, limits) {}

Result cDRAVUS_OBRA2x4::OpenUsbDriver() {
  CloseUsb();
  if (!AwaitPresence()) return ErrAccessFailed;
  usb_.RenewDeviceList();
  return OpenUsbInstance(0);
}

Firmware cDRAVUS_OBRA2x4::SelectFirmwareFiles() const {
  return {'T', {R"(Driver\Dravusx4\Firmware\DRAVUS2x4_V5400.S19)"}};
}

Result cDRAVUS_OBRA2x4::ResetHardware() {
  for (std::atomic<bool>& holds : holds_controller_) holds = false;
  return FirstGeneration::ResetHardware();
}

bool cDRAVUS_OBRA2x4::HasControllerFor(Channel channel) const {
  std::uint32_t taken = 0;
  for (Channel other = 0; other < kChannelCount; ++other) {
    if (other != channel && holds_controller_[other]) ++taken;
  }
  return taken < kUsbChannels;
}

Result cDRAVUS_OBRA2x4::SendBitTiming(Channel channel, const BitTiming& timing) {
  const TimingCommands commands = EncodeFirstGenerationTiming(GetChannelMapping(channel), timing);
  Machine().Pause(kCommandPause);
  if (!Post(commands[0])) return ErrAccessFailed;
  holds_controller_[channel] = true;
  Machine().Pause(kCommandPause);
  const auto reply = Exchange(commands[1], PollsFor(DravusCmdSetTiming2));
  if (!reply || (*reply)[1] != kAccepted) return ErrAccessFailed;

  const UsbChannel usb_channel = (*reply)[2];
  if (usb_channel >= kUsbChannels) return ErrAccessFailed;
  Machine().Pause(kCommandPause);
  UsbToLogical[usb_channel] = channel;
  LogicalToUsb[channel] = usb_channel;
  return Send({DravusCmdStart}) == CanOk ? CanOk : ErrAccessFailed;
}

Result cDRAVUS_OBRA2x4::StopChannel(Channel channel) {
  cDRAVUS::StopChannel(channel);
  LogicalToUsb[channel] = kUnmapped;
  Send({DravusCmdStop, 0, 0, GetChannelMapping(channel)});
  baud_set_[channel] = false;
  holds_controller_[channel] = false;
  return CanOk;
}

std::uint8_t cDRAVUS_OBRA2x4::GetChannelMapping(Channel channel) const {
  const std::uint32_t selector = NetOf(channel).NetPortSelector;
  return selector != 0 ? selector - 1 : channel;
}

std::optional<Channel> cDRAVUS_OBRA2x4::UsbToLogicalChannel(UsbChannel usb_channel) const {
  const Channel channel = UsbToLogical[usb_channel];
  return channel != kUnmapped ? std::optional(channel) : std::nullopt;
}

std::optional<UsbChannel> cDRAVUS_OBRA2x4::LogicalToUsbChannel(Channel channel) const {
  const UsbChannel usb_channel = LogicalToUsb[channel];
  return usb_channel != kUnmapped ? std::optional(usb_channel) : std::nullopt;
}

}  // namespace norvalib::usb
