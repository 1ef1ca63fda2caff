#include "base/text.hpp"
#include "core/bit_timing.hpp"
#include "devices/adapters/adapter.hpp"
#include "devices/adapters/adapters.hpp"
#include "devices/adapters/ixxat_protocol.hpp"

namespace norvalib {
namespace {

constexpr DeviceId kUsbDevice = 21;

constexpr std::uint32_t kBus = 0;
constexpr std::uint16_t kReceiveFifoSize = 1024;
constexpr std::uint16_t kTransmitFifoSize = 128;
constexpr std::uint16_t kFifoThreshold = 1;
constexpr std::uint32_t kReadTimeoutMs = 100;
constexpr std::uint32_t kUnpacedOneIn = 3;

/// Keeps a read that fails at once from spinning.
constexpr Millis kFailedReadPause = 1ms;

/// The library is loaded only while the device is in use.
class CanIXXAT final : public PlainAdapter<vci::Api> {
 public:
  CanIXXAT(DeviceContext& context, DeviceId index)
      : PlainAdapter(context, index, DeviceType::Ixxat, kOneNet) {}

  Result CheckHardware() override;
  Result StartThreads() override { return Load() ? SettleAndGoOnline() : ErrGeneral; }
  void CloseDriver() override;
  Result SetBaudrate(Channel, std::int32_t baud) override;
  Result GetHWSerialNumber(SerialNumber& serial) override;

 private:
  Result PrepareDriver() override;
  void Transmit(Channel channel, const CanMessage& frame) override;
  void Receive(Channel channel) override;

  bool Load() { return library_.Load(vci::kLibrary) == CanOk; }
  std::optional<vci::DeviceInfo> FindDevice() const;
  bool OpenHandles();
  bool StartController(std::uint16_t timing) const;
  bool CloseHandles();

  vci::Handle device_ = nullptr;
  vci::Handle control_ = nullptr;

  /// Atomic, since closing it is the only way to end a send that waits for room.
  std::atomic<vci::Handle> channel_{nullptr};
};

Result CanIXXAT::PrepareDriver() {
  if (!Load()) return ErrGeneral;
  ReleaseLibrary();
  return CanOk;
}

Result CanIXXAT::CheckHardware() {
  const bool in_use = static_cast<bool>(library_);
  const bool found = Load() && FindDevice();
  if (!in_use) ReleaseLibrary();
  return found ? CanOk : ErrGeneral;
}

void CanIXXAT::CloseDriver() {
  CloseHandles();
  ReleaseLibrary();
}

Result CanIXXAT::SetBaudrate(Channel channel, std::int32_t baud) {
  const auto index = static_cast<std::uint32_t>(baud);
  if (index > CanBaud50k || !library_) return RefuseBaudrate(channel, ErrGeneral);
  StopWorkers(0);
  const bool runs = CloseHandles() && OpenHandles() && StartController(kSja1000Timings[index]) &&
                    StartWorkers(0) == CanOk;
  if (runs) SetNets(&NetData::NetAvailable, kOneNet);
  return runs ? CanOk : ErrGeneral;
}

Result CanIXXAT::GetHWSerialNumber(SerialNumber& serial) {
  const auto device = FindDevice();
  if (!device) return ErrGeneral;
  serial = {LoadLittle<std::uint32_t>(device->hardware_id),
            LoadLittle<std::uint32_t>(device->hardware_id, sizeof serial.high)};
  return CanOk;
}

std::optional<vci::DeviceInfo> CanIXXAT::FindDevice() const {
  vci::Handle list = nullptr;
  if (!library_ || library_->EnumOpen(&list) != 0) return std::nullopt;
  std::optional<vci::DeviceInfo> found;
  for (vci::DeviceInfo device{}; !found && library_->EnumNext(list, &device) == 0;) {
    const bool is_usb = TextIn(device.description).find("USB") != std::string::npos;
    if (is_usb == (DeviceIndex == kUsbDevice)) found = device;
  }
  library_->EnumClose(list);
  return found;
}

bool CanIXXAT::OpenHandles() {
  const auto device = FindDevice();
  vci::Handle channel = nullptr;
  if (!device || library_->DeviceOpen(&device->object_id, &device_) != 0 ||
      library_->ChannelOpen(device_, kBus, false, &channel) != 0) {
    return false;
  }
  channel_ = channel;
  return library_->ChannelInitialize(channel, kReceiveFifoSize, kFifoThreshold, kTransmitFifoSize,
                                     kFifoThreshold) == 0 &&
         library_->ChannelActivate(channel, true) == 0 &&
         library_->ControlOpen(device_, kBus, &control_) == 0;
}

bool CanIXXAT::StartController(std::uint16_t timing) const {
  const auto accept_all = [this](bool extended) {
    return library_->ControlSetFilter(control_, extended, 0, 0) == 0;
  };
  return library_->ControlInitialize(control_, vci::kBothIdentifierLengths,
                                     static_cast<std::uint8_t>(timing >> 8),
                                     static_cast<std::uint8_t>(timing)) == 0 &&
         accept_all(false) && accept_all(true) && library_->ControlStart(control_, true) == 0;
}

/// False when even that has not brought the threads out of the library.
bool CanIXXAT::CloseHandles() {
  if (const vci::Handle channel = channel_.exchange(nullptr)) library_->ChannelClose(channel);
  if (control_) library_->ControlClose(std::exchange(control_, nullptr));
  if (device_) library_->DeviceClose(std::exchange(device_, nullptr));
  return StopWorkers(0);
}

void CanIXXAT::Transmit(Channel channel, const CanMessage& frame) {
  Pace(channel, kUnpacedOneIn);
  vci::Message message = vci::Encode(frame);
  library_->ChannelSend(channel_, vci::kNoTimeout, &message);
}

void CanIXXAT::Receive(Channel channel) {
  vci::Message message{};
  if (library_->ChannelRead(channel_, kReadTimeoutMs, &message) != 0) {
    Receiver(channel).Pause(kFailedReadPause);
  } else if (vci::HoldsFrame(message)) {
    DistributeReceivedMessages(vci::Decode(message), channel);
  }
}

}  // namespace

std::unique_ptr<cHWC> MakeIxxat(DeviceContext& context, DeviceId index) {
  return std::make_unique<CanIXXAT>(context, index);
}

}  // namespace norvalib
