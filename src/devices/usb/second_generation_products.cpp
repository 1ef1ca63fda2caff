#include "devices/usb/second_generation_products.hpp"

namespace norvalib::usb {
namespace {

constexpr Guid kInterfaceClass = {
    0x21B30BFB, 0x7586, 0x4D6D, {0xA0, 0x0C, 0x23, 0x4E, 0x31, 0xE3, 0x8D, 0x51}};

constexpr Product kPellaro{30, 31, kInterfaceClass, 0x152A, 0x8421, {1, 1, 0}};
constexpr Product kViremo{35, 38, kInterfaceClass, 0x152A, 0x8427, {1, 0, 0}};
constexpr Product kMorvi{39, 40, kInterfaceClass, 0x152A, 0x8426, {1, 1, 1}};

constexpr std::uint32_t kTimeUnitsPerMillisecond = 10;
constexpr std::uint64_t kKLineTimeWrap = 655'350;
constexpr double kKLineTickSeconds = 0.001;
constexpr double kKLineWrapSeconds = 65.535;

constexpr InstructionBlock SecondStartUpCommand(UsbChannel usb_channel) {
  return {DravusCmdExtended, kSubSecondStartUp, 0, usb_channel, 0, 0, 0xFF, 0xFF};
}

}  // namespace

cVIREMO::cVIREMO(DeviceContext& context, DeviceId index, const DravusLimits& limits)
    : cDRAVUS_VMK_2(context, index, kViremo, limits) {}

Firmware cVIREMO::SelectFirmwareFiles() const {
  constexpr std::uint8_t kNoKnownFirmware = 0xFF;
  if (Release() & kReleaseBit12) return {kNoKnownFirmware};
  return {'N',
          {Release() & kReleaseBit8 ? R"(Driver\Viremo\Firmware\Ozm\viremo_1.N.0.0.hex)"
                                    : R"(Driver\Viremo\Firmware\Halvor\viremo_1.N.0.0.hex)"}};
}

void cVIREMO::SendPostStartCommands() {
  Send({DravusCmdExtended, kSubFirstStartUp});
  Send(SecondStartUpCommand(0));
}

cPellaro::cPellaro(DeviceContext& context, DeviceId index, const DravusLimits& limits)
    : cDRAVUS_VMK_2(context, index, kPellaro, limits) {}

Firmware cPellaro::SelectFirmwareFiles() const {
  return {'O', {R"(Driver\Dravus20\Firmware\pellaro_1.O.0.0.hex)"}};
}

void cPellaro::SendPostStartCommands() {
  constexpr Millis kPause = 10ms;
  Send(SecondStartUpCommand(0));
  Machine().Pause(kPause);
  Send(SecondStartUpCommand(1));
}

cMorviCommunicator::cMorviCommunicator(DeviceContext& context, DeviceId index,
                                       const DravusLimits& limits)
    : cDRAVUS_VMK_2(context, index, kMorvi, limits),
      k_line_time_(kKLineTimeWrap),
      k_line_synchroniser_(kKLineTickSeconds, kKLineWrapSeconds, true) {}

Firmware cMorviCommunicator::SelectFirmwareFiles() const {
  return {'P', {R"(Driver\CanKLine\Firmware\vmkcankline_v1.P.0.0.hex)"}};
}

// Not an instruction, since the reply to one may ask for this very command.
Result cMorviCommunicator::SetChannel2Baudrate(std::int32_t baud) {
  const bool opened =
      Exchange(EncodeKLineOpen(kKLineChannel, baud), PollsFor(DravusCmdKLine)).has_value();
  RestartClocks();
  queue_.Clear();
  return opened ? CanOk : ErrGeneral;
}

Result cMorviCommunicator::StopChannel(Channel channel) {
  cDRAVUS::StopChannel(channel);
  return channel == kKLineChannel ? Send({DravusCmdKLine, kKLineClose, channel}) : CanOk;
}

void cMorviCommunicator::RestartClocks() {
  cDRAVUS::RestartClocks();
  k_line_synchroniser_.Reset();
  k_line_time_.Reset(MayRun(kKLineChannel));
}

bool cMorviCommunicator::BuildChannel2TxRecord(const CanMessage& message, MutableRecord record) {
  EncodeKLineRecord(message, record);
  return true;
}

void cMorviCommunicator::HandleNonCanRecord(CanMessage message) {
  // Passed through those of the CAN channels, the time would be taken for theirs, and spoil them.
  if (Settings().SynchronizeTimestamp) {
    k_line_synchroniser_.SyncMessageTimestamp(message);
  } else {
    message.timestamp *= kTimeUnitsPerMillisecond;
    if (extends_time_) message.timestamp = k_line_time_.ExtendTimestamp(message.timestamp);
  }
  DistributeReceivedMessages(message, kKLineChannel);
}

}  // namespace norvalib::usb
