#include <cmath>

#include "core/bit_timing.hpp"
#include "devices/adapters/adapter.hpp"
#include "devices/adapters/adapters.hpp"
#include "devices/adapters/frame_fields.hpp"

namespace norvalib {
namespace {

constexpr char kLibrary[] = "VMKWDX.DLL";
constexpr char kSupportSwitch[] = "TCUSupport";
constexpr std::uint32_t kFirstSupportedVersion = 6;

struct PlugApi {
  using Status = std::int32_t;
  using Callback = void NORVALIB_STDCALL(std::uint32_t id, std::uint8_t length,
                                         std::uint8_t extended, std::uint8_t remote,
                                         std::uint8_t echo, const std::uint8_t* data,
                                         double seconds, std::uint8_t skip, void* context);

  Status(NORVALIB_STDCALL* OpenDriver)();
  Status(NORVALIB_STDCALL* SetRxCallback)(Callback*, void* context);
  Status(NORVALIB_STDCALL* CheckIfHardwareExist)(std::uint32_t);
  Status(NORVALIB_STDCALL* OpenHardware)();
  Status(NORVALIB_STDCALL* CloseHardware)();
  Status(NORVALIB_STDCALL* InitBaud)(std::uint32_t channel, std::uint32_t bit_rate);
  Status(NORVALIB_STDCALL* GetSerialNumber)(std::uint32_t*);
  Status(NORVALIB_STDCALL* Transmit)(std::uint32_t id, std::uint8_t length, std::uint8_t extended,
                                     std::uint8_t remote, const std::uint8_t* data);

  void Bind(EntryPoints& library) {
    library.Require(OpenDriver, "DLLOpenDriver");
    library.Require(SetRxCallback, "DLLSetRxCallback");
    library.Require(CheckIfHardwareExist, "DLLCheckIfHardwareExist");
    library.Require(OpenHardware, "DLLOpenHardware");
    library.Require(CloseHardware, "DLLCloseHardware");
    library.Require(InitBaud, "DLLInitBaud");
    library.Require(GetSerialNumber, "DLLGetHWSerialNumber");
    library.Require(Transmit, "DLLTransmit");
    library.RequireUncalled({"DLLCloseDriver", "DLLResetHardware"});
  }
};

constexpr bool IsSupported(std::int32_t baud) {
  return baud == CanBaud1M || (baud >= CanBaud500k && baud <= CanBaud125k);
}

/// Wraps as a timestamp does. A time that makes no sense gives 0.
std::uint32_t ToTimeUnits(double seconds) {
  constexpr double kLongestSpan = 1e12;
  if (!(std::abs(seconds) < kLongestSpan)) return 0;
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(seconds * kTimeUnitsPerSecond));
}

/// Frames and echoes arrive on a thread of the library's.
class CFenwaldtWdx final : public LibraryAdapter<PlugApi> {
 public:
  CFenwaldtWdx(DeviceContext& context, DeviceId index)
      : LibraryAdapter(context, index, DeviceType::DiagnosticPlug, kOneNet) {}

  /// Unlike the other adapters, it serves no commands when this fails.
  Result OpenDriver() override;

  Result CheckHardware() override;
  Result ResetHardware() override;
  Result StartThreads() override;
  void CloseDriver() override;
  Result SetBaudrate(Channel, std::int32_t baud) override;
  Result GetHWSerialNumber(SerialNumber& serial) override;
  std::uint32_t GetDeviceTime() override { return static_cast<std::uint32_t>(ProcessTime()); }

 private:
  static PlugApi::Callback OnFrame;

  void Transmit(Channel, const CanMessage& frame) override;
  void Stamp(CanMessage& frame, double seconds);

  /// The callback is registered before the device has anything to deliver to.
  std::atomic<bool> started_{false};

  /// The time of the first frame since the start; 0 until then.
  std::atomic<double> base_seconds_{0};
  CSyncTimestamp timebase_ = TenKilohertzTimebase(true);
};

Result CFenwaldtWdx::OpenDriver() {
  const OsVersionInfo system = Machine().OsVersion();
  if (!system.is_nt || system.major < kFirstSupportedVersion) return ErrDriverNotLoadable;
  if (RegKey::Open(kProductKey).QueryDword(kSupportSwitch).value_or(0) == 0) {
    return ErrNetNotAvailable;
  }
  if (const Result loaded = library_.Load(kLibrary); loaded != CanOk) return loaded;
  if (library_->OpenDriver() != 0 || library_->SetRxCallback(OnFrame, this) != 0) {
    return ErrAccessFailed;
  }
  return Adapter::OpenDriver();
}

Result CFenwaldtWdx::CheckHardware() {
  return library_->CheckIfHardwareExist(0) > 0 ? ErrGeneral : CanOk;
}

Result CFenwaldtWdx::ResetHardware() {
  library_->CloseHardware();
  return library_->OpenHardware() > 0 ? ErrAccessFailed : CanOk;
}

Result CFenwaldtWdx::StartThreads() {
  base_seconds_ = 0;
  timebase_.Reset();
  started_ = true;
  return GoOnline(kThreeNets);
}

void CFenwaldtWdx::CloseDriver() {
  started_ = false;
  library_->CloseHardware();
}

Result CFenwaldtWdx::SetBaudrate(Channel, std::int32_t baud) {
  if (!IsSupported(baud)) return ErrInvalidParameter;
  const bool runs = library_->InitBaud(0, kBitRates[BaudIndexOf(baud)]) == 0 && StartTransmitter(0);
  return runs ? CanOk : ErrAccessFailed;
}

Result CFenwaldtWdx::GetHWSerialNumber(SerialNumber& serial) {
  std::uint32_t number = 0;
  if (library_->GetSerialNumber(&number) != 0) return ErrGeneral;
  serial = SplitSerial(number);
  return CanOk;
}

void CFenwaldtWdx::Transmit(Channel, const CanMessage& frame) {
  if (IsRemote(frame) || frame.length > kMaxDataLength) return;
  library_->Transmit(frame.id, frame.length, frame.type, frame.rtr, frame.data);
}

void NORVALIB_STDCALL CFenwaldtWdx::OnFrame(std::uint32_t id, std::uint8_t length,
                                            std::uint8_t extended, std::uint8_t remote,
                                            std::uint8_t echo, const std::uint8_t* data,
                                            double seconds, std::uint8_t skip, void* context) {
  auto* self = static_cast<CFenwaldtWdx*>(context);
  if (!self || !self->started_) return;
  const FrameKind kind{.extended = extended != 0, .remote = remote != 0, .echo = echo != 0};
  CanMessage frame = MakeFrame(id, kind, data, length);
  self->Stamp(frame, seconds);
  if (!skip) self->DistributeReceivedMessages(frame, 0);
}

void CFenwaldtWdx::Stamp(CanMessage& frame, double seconds) {
  if (base_seconds_ == 0) base_seconds_ = seconds;
  if (IsEcho(frame)) {
    frame.timestamp = GetDeviceTime();
  } else {
    frame.timestamp = ToTimeUnits(seconds - base_seconds_);
    timebase_.SyncMessageTimestamp(frame);
  }
}

}  // namespace

std::unique_ptr<cHWC> MakeDiagnosticPlug(DeviceContext& context, DeviceId index) {
  return std::make_unique<CFenwaldtWdx>(context, index);
}

}  // namespace norvalib
