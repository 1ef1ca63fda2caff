#include "core/bit_timing.hpp"
#include "devices/adapters/adapter.hpp"
#include "devices/adapters/adapters.hpp"
#include "devices/adapters/vector_xl_protocol.hpp"

namespace norvalib {
namespace {

struct Model {
  DeviceId device;
  std::int32_t hardware_type, hardware_index;
};
constexpr Model kModels[] = {{16, 15, 0}, {17, 2, 0}, {18, 21, 0}, {48, 1, 0}, {49, 1, 1}};

/// Every device reports the serial number of the first hardware of this type.
constexpr std::int32_t kTypeWithSerialNumber = 15;
constexpr std::int32_t kAny = -1;

constexpr char kApplicationName[] = "xlCANcontrol";
constexpr std::uint32_t kQueueSize = 256;
constexpr std::uint32_t kInterfaceVersion = 3;
constexpr std::int32_t kNotifyAtLevel = 1;
constexpr std::uint32_t kUnpacedOneIn = 4;
constexpr Millis kNotificationWait = 1s;

class cCanCardXLVector final : public PlainAdapter<xl::Api> {
 public:
  cCanCardXLVector(DeviceContext& context, DeviceId index)
      : PlainAdapter(context, index, DeviceType::VectorXl, kTwoNets),
        model_(*std::ranges::find(kModels, index, &Model::device)) {}

  Result CheckHardware() override { return library_ && MaskOf(0) != 0 ? CanOk : ErrGeneral; }
  Result StartThreads() override { return SettleAndGoOnline(); }
  void CloseDriver() override;
  Result StopChannel(Channel channel) override;
  Result SetBaudrate(Channel channel, std::int32_t baud) override;
  bool SetTxDelay(Channel channel, std::uint32_t delay) override;
  Result GetHWSerialNumber(SerialNumber& serial) override;

 private:
  struct Port {
    xl::Port handle = 0;
    xl::Mask mask = 0;
    NamedEvent notification;
    bool opened = false;
    bool active = false;
    std::mutex write_mutex;  ///< Held for a transmit, which the net's last close waits for.
  };

  Result PrepareDriver() override;
  void Transmit(Channel channel, const CanMessage& frame) override;
  void Receive(Channel channel) override;

  xl::Mask MaskOf(Channel channel) const;
  bool OpenPort(Channel channel);
  Result Activate(Channel channel, std::uint32_t bit_rate);
  void Deactivate(Channel channel);

  const Model model_;
  std::array<Port, 2> ports_;
  CSyncTimestamp timebase_ = TenKilohertzTimebase(false);

  /// The pauses before a frame hold up both channels.
  std::mutex transmit_mutex_;
};

Result cCanCardXLVector::PrepareDriver() {
  if (library_.Load(xl::kLibrary) == CanOk && library_->OpenDriver() == 0) return CanOk;
  ReleaseLibrary();
  return ErrDriverNotLoadable;
}

void cCanCardXLVector::CloseDriver() {
  for (Channel channel = 0; channel < ports_.size(); ++channel) Deactivate(channel);
  for (Port& port : ports_) {
    if (std::exchange(port.opened, false)) library_->ClosePort(port.handle);
  }
}

// The channel stays active for a bridge, and the transmitter keeps running: it offers nothing more
// that the net's handles wrote, once a transmit that is inside the library has ended.
Result cCanCardXLVector::StopChannel(Channel channel) {
  if (served_[channel]) AwaitWrite(ports_[channel].write_mutex);
  return CanOk;
}

Result cCanCardXLVector::SetBaudrate(Channel channel, std::int32_t baud) {
  const auto index = static_cast<std::uint32_t>(baud);
  if (index >= kBitRates.size() || !served_[channel]) return ErrInvalidParameter;
  if (!library_) return RefuseBaudrate(channel, ErrGeneral);
  if (!OpenPort(channel)) return ErrGeneral;
  Deactivate(channel);
  return Activate(channel, kBitRates[index]);
}

bool cCanCardXLVector::SetTxDelay(Channel channel, std::uint32_t delay) {
  if (served_[channel]) {
    StoreTxDelay(0, delay);
    StoreTxDelay(1, delay);
  }
  return true;
}

Result cCanCardXLVector::GetHWSerialNumber(SerialNumber& serial) {
  if (!library_ || library_->OpenDriver() != 0) return ErrGeneral;
  xl::DriverConfig config{};
  if (library_->GetDriverConfig(&config) != 0) return ErrGeneral;
  const auto index =
      static_cast<std::uint32_t>(library_->GetChannelIndex(kTypeWithSerialNumber, kAny, kAny));
  if (index >= config.channel_count || index >= config.channels.size()) return ErrGeneral;
  serial = {.high = LoadLittle<std::uint32_t>(config.channels[index].serial_number)};
  return CanOk;
}

xl::Mask cCanCardXLVector::MaskOf(Channel channel) const {
  return library_->GetChannelMask(model_.hardware_type, model_.hardware_index,
                                  static_cast<std::int32_t>(channel));
}

bool cCanCardXLVector::OpenPort(Channel channel) {
  Port& port = ports_[channel];
  if (port.opened) return true;
  port.mask = MaskOf(channel);
  xl::Mask permission = port.mask;
  if (library_->OpenPort(&port.handle, kApplicationName, port.mask, &permission, kQueueSize,
                         kInterfaceVersion, xl::kBusTypeCan) != 0) {
    return false;
  }
  void* event = nullptr;
  port.opened = library_->SetNotification(port.handle, &event, kNotifyAtLevel) == 0;
  port.notification = NamedEvent::Borrow(event);
  if (!port.opened) library_->ClosePort(port.handle);
  return port.opened;
}

Result cCanCardXLVector::Activate(Channel channel, std::uint32_t bit_rate) {
  Port& port = ports_[channel];
  port.active = library_->SetBitrate(port.handle, port.mask, bit_rate) == 0 &&
                library_->Activate(port.handle, port.mask, xl::kBusTypeCan, xl::kResetClock) == 0;
  return port.active ? StartWorkers(channel, port.notification) : ErrAccessFailed;
}

void cCanCardXLVector::Deactivate(Channel channel) {
  StopWorkers(channel, kForever);
  Port& port = ports_[channel];
  if (std::exchange(port.active, false)) library_->Deactivate(port.handle, port.mask);
}

// The frame may have waited for the other channel's pauses and transmit, and its net may have been
// closed meanwhile.
void cCanCardXLVector::Transmit(Channel channel, const CanMessage& frame) {
  const std::lock_guard lock(transmit_mutex_);
  Pace(channel, kUnpacedOneIn);
  PauseForTxDelay(channel);
  xl::Event event = xl::Encode(frame);
  std::uint32_t count = 1;
  Port& port = ports_[channel];
  // The library's status is not looked at: a frame that it refuses is lost.
  Offer(channel, port.write_mutex, [&] {
    library_->Transmit(port.handle, port.mask, &count, &event);
    return true;
  });
}

void cCanCardXLVector::Receive(Channel channel) {
  xl::Event event{};
  std::uint32_t count = 1;
  if (library_->Receive(ports_[channel].handle, &count, &event) != 0) {
    ports_[channel].notification.Wait(kNotificationWait);
  } else if (xl::SaysBusOff(event)) {
    ReportNetError(channel, NetError::BusOff);
  } else if (xl::HoldsFrame(event)) {
    CanMessage frame = xl::Decode(event);
    if (Settings().SynchronizeTimestamp) timebase_.SyncMessageTimestamp(frame);
    if (event.flags & xl::kOverrun) ReportNetError(channel, NetError::Overrun);
    DistributeReceivedMessages(frame, channel);
  }
}

}  // namespace

std::unique_ptr<cHWC> MakeVectorXl(DeviceContext& context, DeviceId index) {
  return std::make_unique<cCanCardXLVector>(context, index);
}

}  // namespace norvalib
