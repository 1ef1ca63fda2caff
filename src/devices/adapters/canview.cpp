#include "base/driver_instances.hpp"
#include "core/bit_timing.hpp"
#include "devices/adapters/adapter.hpp"
#include "devices/adapters/adapters.hpp"
#include "devices/adapters/canview_protocol.hpp"
#include "devices/adapters/instance_search.hpp"

namespace norvalib {
namespace {

using canview::Word;

constexpr char kDescription[] = "HRT TREMOX USB";
constexpr char kMarkOfPort[] = "KeTaWiLuP";
constexpr char kDeviceName[] = "CANview USB";
constexpr Word kConnectTimeoutMs = 2000;

/// No frame is sent while more than these wait for their echo.
constexpr std::int32_t kWindow = 256;

std::vector<std::string> InstancesOf(const char* driver) {
  return DriverInstances({driver}).value_or(std::vector<std::string>());
}

RegKey OpenInstanceKey(const std::string& path) {
  return RegKey::Open("SYSTEM\\CurrentControlSet\\Enum\\" + path);
}

bool IsBox(const std::string& instance) {
  const std::string text = OpenInstanceKey(instance).QueryString("DeviceDesc").value_or("");
  return text.find(kDescription) != std::string::npos;
}

std::optional<std::string> FindSerialPort() {
  for (const std::string& instance : InstancesOf("FTSER2K")) {
    if (instance.find(kMarkOfPort) == std::string::npos) continue;
    const RegKey parameters = OpenInstanceKey(instance + "\\Device Parameters");
    if (!parameters) break;
    if (auto name = parameters.QueryString("PortName")) return name;
  }
  return std::nullopt;
}

/// A box behind a USB serial port. Frames and echoes arrive on a thread of the library's.
class CTREMOX_USB_Harbo final : public LibraryAdapter<canview::Api> {
 public:
  CTREMOX_USB_Harbo(DeviceContext& context, DeviceId index)
      : LibraryAdapter(context, index, DeviceType::Tremox, kOneNet) {
    instance_ = this;
  }
  ~CTREMOX_USB_Harbo() override { instance_ = nullptr; }

  Result CheckHardware() override;
  Result StartThreads() override;
  Result StopChannel(Channel) override;
  Result StopThreads() override;
  void CloseDriver() override { ReleaseLibrary(); }
  Result SetBaudrate(Channel, std::int32_t baud) override;
  bool SetTxDelay(Channel channel, std::uint32_t delay) override;
  Result ExecuteInstruction(InstructionBlock&) override { return ErrGeneral; }
  Result GetHWSerialNumber(SerialNumber& serial) override;
  std::uint32_t GetDeviceTime() override { return static_cast<std::uint32_t>(ProcessTime()); }

 private:
  static canview::Api::OnMessage OnMessage;
  static void NORVALIB_STDCALL OnOther(Word, Word, Word) {}

  bool ReadyToTransmit(Channel) override { return unconfirmed_ <= kWindow; }
  void Transmit(Channel channel, const CanMessage& frame) override;

  bool Connect(const char* bit_rate);
  bool Configure(const char* bit_rate) const;
  bool SetBitRate(const char* bit_rate) const;
  const char* Port() const { return port_name_.c_str(); }

  /// The library's callback has no context.
  static inline std::atomic<CTREMOX_USB_Harbo*> instance_{nullptr};

  std::string port_name_;
  bool connected_ = false;

  /// Below 0 after echoes of frames from before a bit-rate change.
  std::atomic<std::int32_t> unconfirmed_{0};
};

Result CTREMOX_USB_Harbo::CheckHardware() {
  if (!ListsDriverInstances(Machine())) return ErrGeneral;
  return std::ranges::any_of(InstancesOf("FTDIBUS"), IsBox) ? CanOk : ErrDeviceNotReady;
}

Result CTREMOX_USB_Harbo::StartThreads() {
  if (library_.Load(canview::kLibrary) == CanOk && library_->Init(0, 0) == 0) {
    return GoOnline(kOneNet);
  }
  ReleaseLibrary();
  return ErrDriverNotLoadable;
}

Result CTREMOX_USB_Harbo::StopChannel(Channel) {
  if (connected_ && CheckHardware() == CanOk) library_->ResetController(Port(), 0);
  return CanOk;
}

Result CTREMOX_USB_Harbo::StopThreads() {
  const Result result = Adapter::StopThreads();
  if (std::exchange(connected_, false)) {
    if (CheckHardware() == CanOk) library_->ResetDevice(Port());
    library_->CloseConnection(Port(), kDeviceName);
  }
  return result;
}

Result CTREMOX_USB_Harbo::SetBaudrate(Channel, std::int32_t baud) {
  const std::size_t index = BaudIndexOf(baud);
  const char* text =
      index < canview::kBitRateTexts.size() ? canview::kBitRateTexts[index] : nullptr;
  if (!text) return ErrInvalidParameter;
  unconfirmed_ = 0;
  const bool set = connected_ ? SetBitRate(text) : Connect(text);
  return set && StartTransmitter(0) ? CanOk : ErrAccessFailed;
}

bool CTREMOX_USB_Harbo::SetTxDelay(Channel channel, std::uint32_t delay) {
  if (served_[channel]) StoreTxDelay(channel, delay);
  return true;
}

Result CTREMOX_USB_Harbo::GetHWSerialNumber(SerialNumber& serial) {
  serial = {};
  return CanOk;
}

bool CTREMOX_USB_Harbo::Connect(const char* bit_rate) {
  if (!library_ || !ListsDriverInstances(Machine()) || !StopWorkers(0)) return false;
  const auto port = FindSerialPort();
  if (!port) return false;
  port_name_ = *port;
  if (library_->OpenConnection(Port(), kDeviceName, kConnectTimeoutMs, 0, "115200", "None", "None",
                               "8", "1", '\r') != 0) {
    return false;
  }
  connected_ = Configure(bit_rate);
  // Left open, the port could not be opened again, and the library's thread would outlive it.
  if (!connected_) library_->CloseConnection(Port(), kDeviceName);
  return connected_;
}

bool CTREMOX_USB_Harbo::Configure(const char* bit_rate) const {
  const auto set_filter = [this](Word filter) {
    return library_->SetFilterId(Port(), filter, 0, filter, 1) == 0 &&
           library_->SetFilterMask(Port(), filter, 0, filter, 1) == 0;
  };
  return SetBitRate(bit_rate) && library_->SetOutput(Port(), true) == 0 &&
         library_->SetCallbacks(Port(), OnMessage, OnOther) == 0 && set_filter(0) &&
         set_filter(1) && library_->SetEcho(Port(), true) == 0;
}

bool CTREMOX_USB_Harbo::SetBitRate(const char* bit_rate) const {
  return library_->SetBitRate(Port(), bit_rate, 0, 0, 0) == 0;
}

void CTREMOX_USB_Harbo::Transmit(Channel channel, const CanMessage& frame) {
  PauseForTxDelay(channel);
  ++unconfirmed_;
  library_->Transmit(Port(), canview::FlagsOf(frame), frame.id, frame.data, LengthOf(frame), 0);
}

void NORVALIB_STDCALL CTREMOX_USB_Harbo::OnMessage(Word, std::int8_t kind, Word id,
                                                   const std::uint8_t* data, std::uint8_t length,
                                                   Word) {
  CTREMOX_USB_Harbo* self = instance_;
  const auto frame_kind = canview::DecodeKind(kind);
  if (!self || !frame_kind) return;
  if (frame_kind->echo && --self->unconfirmed_ == kWindow) self->TxEvent(0).Set();
  const CanMessage frame = MakeFrame(id, *frame_kind, data, length, self->GetDeviceTime());
  self->DistributeReceivedMessages(frame, 0);
}

}  // namespace

std::unique_ptr<cHWC> MakeCanView(DeviceContext& context, DeviceId index) {
  return std::make_unique<CTREMOX_USB_Harbo>(context, index);
}

}  // namespace norvalib
