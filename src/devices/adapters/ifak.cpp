#include "devices/adapters/adapter.hpp"
#include "devices/adapters/adapters.hpp"
#include "devices/adapters/ifak_protocol.hpp"

namespace norvalib {
namespace {

constexpr DeviceId kUsbDevice = 28;

constexpr Millis kEchoWait = 20ms;

/// So many received frames share one wait for an echo, or they would come no faster than we send.
constexpr std::size_t kReceiveBatch = 256;

/// Frames arrive on a thread of the library's. It reports no echoes, so they are made here.
class CCanIfak final : public LibraryAdapter<ifak::Api> {
 public:
  CCanIfak(DeviceContext& context, DeviceId index)
      : LibraryAdapter(context, index, DeviceType::IfakOrBrevium, kOneNet),
        kind_(index == kUsbDevice ? ifak::Kind::Usb : ifak::Kind::Pci) {
    no_echo_due_.Set();
  }

  Result CheckHardware() override;
  Result ResetHardware() override;
  Result StartThreads() override;
  void CloseDriver() override;
  Result SetBaudrate(Channel, std::int32_t baud) override;

 private:
  static void NORVALIB_CDECL OnMessages(std::uint32_t, void* self);

  Result PrepareDriver() override { return library_.Load(ifak::kLibrary); }
  void Transmit(Channel channel, const CanMessage& frame) override;
  void Drain();
  std::size_t ReadWaiting(std::span<ifak::Message> messages) const;
  std::optional<ifak::DeviceNumber> FindConfiguredDevice() const;

  const ifak::Kind kind_;
  std::atomic<ifak::DeviceNumber> number_{0};

  /// Keeps an answer from overtaking the echo of its request. A mutex would do that too, but would
  /// deadlock with a library that holds a lock of its own while it calls back.
  const NamedEvent no_echo_due_ = NamedEvent::Unnamed(ResetMode::Manual);
};

Result CCanIfak::CheckHardware() {
  if (!library_) return ErrDriverNotLoadable;
  ifak::AttachedDevice device{};
  for (auto search = ifak::Search::First; library_->AttachedDevices(search, &device) == 0;
       search = ifak::Search::Next) {
    if (device.kind == kind_) return CanOk;
  }
  return ErrDeviceNotReady;
}

Result CCanIfak::ResetHardware() {
  const auto number = FindConfiguredDevice();
  if (!number || library_->DeviceInit(*number, 0) != 0) return ErrAccessFailed;
  number_ = *number;
  if (library_->StartHandler(*number, OnMessages, this) == 0) return CanOk;
  CloseDriver();
  return ErrAccessFailed;
}

Result CCanIfak::StartThreads() {
  if (StartTransmitter(0)) return GoOnline(kOneNet);
  CloseDriver();
  return ErrAccessFailed;
}

void CCanIfak::CloseDriver() {
  if (library_) library_->CloseDevice(number_);
}

Result CCanIfak::SetBaudrate(Channel channel, std::int32_t baud) {
  const auto index = static_cast<std::uint32_t>(baud);
  if (index >= ifak::kBitRateCodes.size()) return ErrInvalidParameter;
  if (!library_) return RefuseBaudrate(channel, ErrAccessFailed);
  return library_->SetBaud(number_, ifak::kBitRateCodes[index]) == 0 ? CanOk : ErrAccessFailed;
}

std::optional<ifak::DeviceNumber> CCanIfak::FindConfiguredDevice() const {
  for (ifak::DeviceNumber number = 0; library_ && number < ifak::kDeviceNumbers; ++number) {
    ifak::Configuration entry{};
    if (library_->GetConfiguration(number, &entry) == 0 && Describes(entry, kind_)) return number;
  }
  return std::nullopt;
}

void CCanIfak::Transmit(Channel channel, const CanMessage& frame) {
  ifak::Message message = ifak::Encode(frame);
  no_echo_due_.Reset();
  if (library_->Transmit(number_, &message) == 0) {
    DistributeEcho(frame, channel, static_cast<std::uint32_t>(ProcessTime()));
  }
  no_echo_due_.Set();
}

void NORVALIB_CDECL CCanIfak::OnMessages(std::uint32_t, void* self) {
  if (self) static_cast<CCanIfak*>(self)->Drain();
}

void CCanIfak::Drain() {
  std::array<ifak::Message, kReceiveBatch> messages{};
  while (const std::size_t count = ReadWaiting(messages)) {
    // A send that is stuck, perhaps behind this very callback, is waited for only once.
    if (!no_echo_due_.Wait(kEchoWait)) no_echo_due_.Set();
    const auto now = static_cast<std::uint32_t>(ProcessTime());
    for (const ifak::Message& message : std::span(messages).first(count)) {
      DistributeReceivedMessages(ifak::Decode(message, now), 0);
    }
  }
}

std::size_t CCanIfak::ReadWaiting(std::span<ifak::Message> messages) const {
  std::size_t count = 0;
  while (count < messages.size() && library_->Receive(number_, &messages[count]) == 0) ++count;
  return count;
}

}  // namespace

std::unique_ptr<cHWC> MakeIfak(DeviceContext& context, DeviceId index) {
  return std::make_unique<CCanIfak>(context, index);
}

}  // namespace norvalib
