#include "devices/adapters/adapter.hpp"
#include "devices/adapters/adapters.hpp"
#include "devices/adapters/kvaser_protocol.hpp"
#include "devices/adapters/supervisor.hpp"

namespace norvalib {
namespace {

using kvaser::Control;

constexpr DeviceId kUnusedDevice = 23;

constexpr Millis kNotificationWait = 10ms;
constexpr Millis kRestartPause = 200ms;
constexpr Millis kStopLimit = 5s;

/// Restarts itself after a read error, and puts its channels back on the bus.
class USBCanKvasar final : public PlainAdapter<kvaser::Api> {
 public:
  USBCanKvasar(DeviceContext& context, DeviceId index)
      : PlainAdapter(context, index, DeviceType::Kvaser, kTwoNets) {}

  Result CheckHardware() override;
  Result StartThreads() override;
  std::uint32_t GetChannelCount() override;
  Result StopChannel(Channel channel) override;
  Result StopThreads() override;
  void CloseDriver() override;
  Result SetBaudrate(Channel channel, std::int32_t baud) override;
  Result GetHWSerialNumber(SerialNumber& serial) override;

 private:
  /// The library's channels that make up the device.
  struct Card {
    std::int32_t first = 0;
    std::uint32_t channels = 1;
  };

  struct Port {
    std::mutex mutex;  ///< Held for the calls on a channel whose threads run.
    std::atomic<kvaser::Handle> handle{kvaser::kClosed};
    NamedEvent notification;
    std::optional<std::int32_t> bit_rate_code;  ///< What a restart sets again.
  };

  Result PrepareDriver() override;
  void ForgetBitRate(Channel channel);
  void Receive(Channel channel) override;
  void Deliver(Channel channel, const kvaser::Message& message);

  void Transmit(Channel channel, const CanMessage& frame) override;

  void TakeDown();
  bool BringUp();

  // Under restart_mutex_.
  Result FindCard(Card& card) const;
  Result OpenCard();
  Result OpenPort(Channel channel);
  bool GoOnBus(Port& port, std::int32_t bit_rate_code) const;
  void ClosePorts();
  void CloseCard();

  std::mutex restart_mutex_;
  Card card_;
  std::array<Port, 2> ports_;
  Supervisor supervisor_;
};

Result USBCanKvasar::PrepareDriver() {
  if (DeviceIndex == kUnusedDevice) return ErrGeneral;
  return library_.Load(kvaser::kLibrary) == CanOk ? CanOk : ErrDriverNotLoadable;
}

Result USBCanKvasar::CheckHardware() {
  if (!library_) return ErrDriverNotLoadable;
  const std::lock_guard lock(restart_mutex_);
  const bool runs = ports_[0].handle != kvaser::kClosed;
  if (!runs) library_->InitializeLibrary();
  Card card;
  const Result found = FindCard(card);
  if (!runs) library_->UnloadLibrary();
  return found == CanOk ? CanOk : ErrDeviceNotReady;
}

Result USBCanKvasar::StartThreads() {
  if (!library_) return ErrDriverNotLoadable;
  const bool watched = supervisor_.Start({.take_down = [this] { TakeDown(); },
                                          .bring_up = [this] { return BringUp(); },
                                          .retry_pause = kRestartPause});
  if (!watched) return ErrAccessFailed;

  std::unique_lock lock(restart_mutex_);
  const Result result = OpenCard();
  lock.unlock();
  if (result != CanOk) supervisor_.Stop();
  return result;
}

std::uint32_t USBCanKvasar::GetChannelCount() {
  const std::lock_guard lock(restart_mutex_);
  return card_.channels;
}

Result USBCanKvasar::StopChannel(Channel channel) {
  if (!served_[channel]) return CanOk;
  ForgetBitRate(channel);
  // What the net wrote is void by now; a write of it that is inside the library may end first.
  AwaitWrite(ports_[channel].mutex);
  return CanOk;
}

/// So that a restart does not set it again.
void USBCanKvasar::ForgetBitRate(Channel channel) {
  const std::lock_guard lock(restart_mutex_);
  ports_[channel].bit_rate_code.reset();
}

Result USBCanKvasar::StopThreads() {
  supervisor_.Stop();
  const std::lock_guard lock(restart_mutex_);
  if (library_) CloseCard();
  // A frame in hand is kept when the workers stop, as for a restart, but not for the next start.
  for (Channel channel = 0; channel < ports_.size(); ++channel) DropUnsent(channel);
  SetNets(&NetData::NetOnline, {0, 0, 0});
  return CanOk;
}

void USBCanKvasar::CloseDriver() {
  for (Port& port : ports_) port.bit_rate_code.reset();
  SetNets(&NetData::NetBaudSet, {0, 0, 0});
}

Result USBCanKvasar::SetBaudrate(Channel channel, std::int32_t baud) {
  const auto code = kvaser::BitRateCode(baud);
  if (!code || !served_[channel]) return ErrInvalidParameter;
  const std::lock_guard lock(restart_mutex_);
  Port& port = ports_[channel];
  // Lost, so that the restart is still to set the rate that the net keeps.
  if (port.handle == kvaser::kClosed) return RefuseBaudrate(channel, ErrAccessFailed);
  // After a failure the net has no bit rate, and a restart must not give it one.
  port.bit_rate_code.reset();
  if (!GoOnBus(port, *code)) return ErrAccessFailed;
  port.bit_rate_code = code;
  return CanOk;
}

Result USBCanKvasar::GetHWSerialNumber(SerialNumber& serial) {
  const std::lock_guard restart_lock(restart_mutex_);
  const std::lock_guard port_lock(ports_[0].mutex);
  std::uint64_t number = 0;
  if (!library_ || library_->GetChannelData(card_.first, kvaser::Item::SerialNumber, &number,
                                            sizeof number) != 0) {
    return ErrGeneral;
  }
  serial = {static_cast<std::uint32_t>(number >> 32), static_cast<std::uint32_t>(number)};
  return CanOk;
}

void USBCanKvasar::TakeDown() {
  const std::lock_guard lock(restart_mutex_);
  ClosePorts();
}

bool USBCanKvasar::BringUp() {
  const std::lock_guard lock(restart_mutex_);
  return OpenCard() == CanOk;
}

Result USBCanKvasar::FindCard(Card& card) const {
  std::int32_t count = 0;
  if (library_->GetNumberOfChannels(&count) != 0) return ErrDllFunctionMissing;
  for (std::int32_t number = 0; number < count; ++number) {
    std::uint32_t type = 0;
    if (library_->GetChannelData(number, kvaser::Item::CardType, &type, sizeof type) != 0) {
      return ErrDllFunctionMissing;
    }
    if (type == kvaser::kTwoChannelCard || type == kvaser::kOneChannelCard) {
      card = {number, type == kvaser::kTwoChannelCard ? 2u : 1u};
      return CanOk;
    }
  }
  return ErrDeviceNotReady;
}

Result USBCanKvasar::OpenCard() {
  if (!StopAllWorkers(0ms)) return ErrAccessFailed;
  library_->InitializeLibrary();
  Result result = FindCard(card_);
  for (Channel channel = 0; result == CanOk && channel < card_.channels; ++channel) {
    result = OpenPort(channel);
  }
  if (result == CanOk) return GoOnline(card_.channels == 1 ? kOneNet : kTwoNets);
  CloseCard();
  return result;
}

Result USBCanKvasar::OpenPort(Channel channel) {
  const kvaser::Handle handle =
      library_->OpenChannel(card_.first + static_cast<std::int32_t>(channel), kvaser::kOpenFlags);
  if (handle < 0) return ErrAccessFailed;
  Port& port = ports_[channel];
  port.handle = handle;

  void* event = nullptr;
  std::uint32_t on = 1;
  if (library_->IoCtl(handle, Control::GetEvent, &event, sizeof event) != 0 ||
      library_->IoCtl(handle, Control::ReportTransmitted, &on, sizeof on) != 0 ||
      (port.bit_rate_code && !GoOnBus(port, *port.bit_rate_code))) {
    return ErrAccessFailed;
  }
  port.notification = NamedEvent::Borrow(event);
  return StartWorkers(channel);
}

bool USBCanKvasar::GoOnBus(Port& port, std::int32_t bit_rate_code) const {
  const std::lock_guard lock(port.mutex);
  return library_->SetBusParams(port.handle, bit_rate_code, 0, 0, 0, 0, 0) == 0 &&
         library_->BusOn(port.handle) == 0 &&
         library_->IoCtl(port.handle, Control::FlushReceived, nullptr, 0) == 0 &&
         library_->IoCtl(port.handle, Control::FlushTransmit, nullptr, 0) == 0;
}

void USBCanKvasar::ClosePorts() {
  SetNets(&NetData::NetReady, {0, 0, 0});
  StopAllWorkers(kStopLimit);
  for (Port& port : ports_) {
    const kvaser::Handle handle = port.handle.exchange(kvaser::kClosed);
    if (handle == kvaser::kClosed) continue;
    library_->BusOff(handle);
    library_->Close(handle);
  }
}

void USBCanKvasar::CloseCard() {
  ClosePorts();
  if (StopAllWorkers()) library_->UnloadLibrary();
}

// Offered until it is taken, or until the net that it belongs to is closed: a bridged frame is its
// source's, and outlives the handles of its target. A restart stops the thread, and the frame
// goes first once the device is back.
void USBCanKvasar::Transmit(Channel channel, const CanMessage& frame) {
  Port& port = ports_[channel];
  const auto write = [&] {
    return library_->Write(port.handle, frame.id, frame.data, LengthOf(frame),
                           kvaser::FlagsOf(frame)) == 0;
  };
  while (!Offer(channel, port.mutex, write).value_or(true)) {
    if (!Transmitter(channel).Pause(kRetryPause)) return KeepInHand(channel, frame);
  }
}

void USBCanKvasar::Receive(Channel channel) {
  Port& port = ports_[channel];
  kvaser::Message message{};
  std::unique_lock lock(port.mutex);
  const kvaser::Status status =
      library_->Read(port.handle, &message.id, message.data.data(), &message.length, &message.flags,
                     &message.milliseconds);
  lock.unlock();

  if (status == kvaser::kNoMessage) {
    port.notification.Wait(kNotificationWait);
  } else if (status != 0) {
    supervisor_.ReportLoss();
    Receiver(channel).Pause(kRetryPause);
  } else if (kvaser::HoldsFrame(message)) {
    Deliver(channel, message);
  }
}

void USBCanKvasar::Deliver(Channel channel, const kvaser::Message& message) {
  if (message.flags & kvaser::kHardwareOverrun) ReportNetError(channel, NetError::Overrun);
  if (message.flags & kvaser::kSoftwareOverrun) ReportNetError(channel, NetError::Overflow);
  DistributeReceivedMessages(kvaser::Decode(message), channel);
}

}  // namespace

std::unique_ptr<cHWC> MakeKvaser(DeviceContext& context, DeviceId index) {
  return std::make_unique<USBCanKvasar>(context, index);
}

}  // namespace norvalib
