#include "base/text.hpp"
#include "devices/adapters/adapter.hpp"
#include "devices/adapters/adapters.hpp"
#include "devices/adapters/peak_protocol.hpp"

namespace norvalib {
namespace {

using peak::Parameter;

constexpr char kClientName[] = "NORVALIB_APP_PEAK_U";
constexpr char kNetName[] = "NORVALIB_NET_PEAK_U";
constexpr char kDeviceName[] = "pcan_usb";

/// In a bit-rate value: switches Parameter::HardwareOption on.
constexpr std::uint32_t kOptionBit = 1u << 30;

constexpr std::uint32_t kUnpacedOneIn = 3;
constexpr Millis kArrivalWait = 10ms;

/// Empty when there is no such net or client.
std::optional<std::string> NameOf(peak::Api::Getter* get, peak::Handle handle) {
  std::array<char, 21> name{};
  if (get(handle, Parameter::Name, name.data(), name.size()) != 0) return std::nullopt;
  return TextIn(name);
}

/// A client of the library, connected to a net of its own on the hardware. Both outlive a process
/// that ends without removing them, so leftovers are looked for by name.
class cCanPeakDongle final : public PlainAdapter<peak::Api> {
 public:
  cCanPeakDongle(DeviceContext& context, DeviceId index)
      : PlainAdapter(context, index, DeviceType::Peak, kOneNet) {}

  Result CheckHardware() override;
  Result ResetHardware() override;
  Result StartThreads() override { return SettleAndGoOnline(); }
  void CloseDriver() override;
  Result SetBaudrate(Channel, std::int32_t baud) override;
  bool SetTxDelay(Channel, std::uint32_t) override { return true; }

 private:
  Result PrepareDriver() override;
  void Transmit(Channel channel, const CanMessage& frame) override;
  void Receive(Channel channel) override;

  peak::Handle FindHardware() const;
  void RemoveOwnClients() const;
  peak::Handle ClearNetHandle() const;
  Result Connect(std::uint16_t timing, bool option);
  void RegisterAllIdentifiers(std::uint8_t type) const;
  void Disconnect();
  void ReportCondition(peak::Status condition);

  peak::Handle client_ = peak::kNoHandle;
  peak::Handle net_ = peak::kNoHandle;
  bool connected_ = false;
  const NamedEvent arrival_ = NamedEvent::Unnamed(ResetMode::Auto);
  CSyncTimestamp timebase_ = TenKilohertzTimebase(false);
};

Result cCanPeakDongle::PrepareDriver() {
  const Result result = library_.Load(Settings().InstallPath + peak::kLibrary);
  return result == CanOk ? CanOk : ErrDllFunctionMissing;
}

Result cCanPeakDongle::CheckHardware() {
  const bool found =
      library_ && library_->SetDeviceName(kDeviceName) == 0 && FindHardware() != peak::kNoHandle;
  return found ? CanOk : ErrGeneral;
}

Result cCanPeakDongle::ResetHardware() {
  if (!library_) return ErrAccessFailed;
  RemoveOwnClients();
  const auto event = reinterpret_cast<std::uintptr_t>(arrival_.NativeHandle());
  if (library_->RegisterClient(kClientName, 0, &client_) == 0 &&
      library_->SetClientParam(client_, Parameter::ReceiveEvent, event) == 0 &&
      library_->SetClientParam(client_, Parameter::SelfReception, true) == 0) {
    return CanOk;
  }
  RemoveOwnClients();
  return ErrAccessFailed;
}

void cCanPeakDongle::CloseDriver() {
  Disconnect();
  if (library_) RemoveOwnClients();
}

Result cCanPeakDongle::SetBaudrate(Channel channel, std::int32_t baud) {
  const auto value = static_cast<std::uint32_t>(baud);
  const std::uint32_t index = value & ~kOptionBit;
  if (index >= peak::kTimings.size()) return ErrInvalidParameter;
  if (!library_) return RefuseBaudrate(channel, ErrDriverNotLoadable);
  Disconnect();
  return Connect(peak::kTimings[index], value & kOptionBit);
}

peak::Handle cCanPeakDongle::FindHardware() const {
  for (peak::Handle hardware = 1; hardware <= peak::kLastHardware; ++hardware) {
    std::uint32_t type = 0;
    const auto status = library_->GetHwParam(hardware, Parameter::HardwareType, &type, sizeof type);
    if (status == 0 && type == peak::kUsbHardware) return hardware;
  }
  return peak::kNoHandle;
}

void cCanPeakDongle::RemoveOwnClients() const {
  for (peak::Handle client = 1; client <= peak::kLastClient; ++client) {
    if (NameOf(library_->GetClientParam, client) == kClientName) library_->RemoveClient(client);
  }
}

/// Removes leftover nets, and gives the first handle that was free. None on failure.
peak::Handle cCanPeakDongle::ClearNetHandle() const {
  peak::Handle first_free = peak::kNoHandle;
  for (peak::Handle net = 1; net <= peak::kLastNet; ++net) {
    const auto name = NameOf(library_->GetNetParam, net);
    if (name == kNetName && library_->RemoveNet(net) != 0) return peak::kNoHandle;
    if (!name && first_free == peak::kNoHandle) first_free = net;
  }
  return first_free;
}

Result cCanPeakDongle::Connect(std::uint16_t timing, bool option) {
  if (library_->SetDeviceName(kDeviceName) != 0) return ErrGeneral;
  const peak::Handle hardware = FindHardware();
  if (hardware == peak::kNoHandle) return ErrDeviceNotReady;
  const peak::Handle net = ClearNetHandle();
  if (net == peak::kNoHandle || library_->RegisterNet(net, kNetName, hardware, timing) != 0) {
    return ErrAccessFailed;
  }
  net_ = net;
  connected_ = library_->SetHwParam(hardware, Parameter::HardwareOption, option) == 0 &&
               library_->ConnectToNet(client_, kNetName, &net_) == 0;
  if (!connected_ || library_->SetClientParam(client_, Parameter::ClientOption, true) != 0) {
    return ErrAccessFailed;
  }
  RegisterAllIdentifiers(peak::kExtended);
  RegisterAllIdentifiers(peak::kExtended | peak::kRemote);
  return StartWorkers(0, arrival_);
}

void cCanPeakDongle::RegisterAllIdentifiers(std::uint8_t type) const {
  const peak::Message first{.id = 0, .type = type};
  const peak::Message last{.id = kMaxExtendedId, .type = type};
  library_->RegisterMsg(client_, net_, &first, &last);
}

/// The client stays registered.
void cCanPeakDongle::Disconnect() {
  StopWorkers(0, kForever);
  if (std::exchange(connected_, false)) library_->DisconnectFromNet(client_, net_);
  if (net_ != peak::kNoHandle) library_->RemoveNet(std::exchange(net_, peak::kNoHandle));
}

void cCanPeakDongle::Transmit(Channel channel, const CanMessage& frame) {
  Pace(channel, kUnpacedOneIn);
  peak::Message message = peak::Encode(frame);
  peak::Time at_once{};
  library_->Write(client_, net_, &message, &at_once);
}

void cCanPeakDongle::Receive(Channel channel) {
  peak::Message message{};
  peak::Handle from_net = peak::kNoHandle;
  peak::Time time{};
  if (const peak::Status status = library_->Read(client_, &message, &from_net, &time)) {
    ReportCondition(status);
    if (status == peak::kBusOff) {
      Receiver(channel).Pause(kRetryPause);
    } else if (status != peak::kOverrun) {
      arrival_.Wait(kArrivalWait);
    }
  } else if (message.type & peak::kStatusMessage) {
    ReportCondition(peak::CodeOfStatusMessage(message));
  } else {
    CanMessage frame = peak::Decode(message, from_net, time);
    if (Settings().SynchronizeTimestamp) timebase_.SyncMessageTimestamp(frame);
    DistributeReceivedMessages(frame, channel);
  }
}

void cCanPeakDongle::ReportCondition(peak::Status condition) {
  if (condition == peak::kOverrun) ReportNetError(0, NetError::Overrun);
  if (condition == peak::kBusOff) ReportNetError(0, NetError::BusOff);
}

}  // namespace

std::unique_ptr<cHWC> MakePeak(DeviceContext& context, DeviceId index) {
  return std::make_unique<cCanPeakDongle>(context, index);
}

}  // namespace norvalib
