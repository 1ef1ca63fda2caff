#include "devices/wlan/wlan_device.hpp"

#include <utility>

#include "devices/wlan/client_setup.hpp"
#include "devices/wlan/discovery.hpp"
#include "devices/wlan/mailbox_protocol.hpp"
#include "firmware/release_values.hpp"

namespace norvalib {
namespace {

using namespace wlan;

constexpr DeviceId kUsableIndex = 44;
constexpr Channel kChannel = 0;
constexpr std::uint16_t kTesterAddress = 0x1234, kDeviceAddress = 1;
constexpr std::uint32_t kFirmwareInfoUntilKnown = 278;
constexpr std::uint32_t kNetIsReady = 1, kNetHasLostLink = 3;

constexpr double kTickSeconds = 1e-6;
constexpr double kTimerPeriodSeconds = 4294.967296;

constexpr Millis kStopLimit = 1s;
constexpr Millis kConnectPollPeriod = 10ms;
constexpr Millis kStatusPeriod = 50ms;

constexpr std::array<const char*, FlashAreaCount> kImageFiles = {
    R"(Driver\Aerilyn\Firmware\Aerilyn_Application.hex)",
    R"(Driver\Aerilyn\Firmware\Aerilyn_Parameter.hex)",
    R"(Driver\Aerilyn\Firmware\Aerilyn_Webserver.hex)"};

bool AreImagesValid(const std::string& install_path) {
  return std::ranges::all_of(kImageFiles, [&](const char* file) {
    return CheckFirmwareFile(install_path, file) == CanOk;
  });
}

ImagePaths ImagesBelow(const std::string& install_path) {
  ImagePaths paths;
  std::ranges::transform(kImageFiles, paths.begin(),
                         [&](const char* file) { return install_path + file; });
  return paths;
}

bool IsWlanSupportEnabled() {
  constexpr char kName[] = "wifiSupport";
  return RegKey::Open(kProductKey).QueryDword(kName).value_or(ReadSetting(kName)) != 0;
}

SerialNumber SerialNumberOf(const DO_IP_ENTITY& entity) {
  constexpr std::size_t kLowHalfAt = 7, kHighAt = 9;
  const Bytes vin(reinterpret_cast<const std::uint8_t*>(entity.vin), sizeof entity.vin);
  return {.high = LoadLittle<std::uint32_t>(vin, kHighAt),
          .low = std::uint32_t{LoadLittle<std::uint16_t>(vin, kLowHalfAt)} << 16};
}

template <class Transfer, class Byte>
Result InPieces(CDoIPClient& client, Transfer transfer, std::uint32_t address,
                std::span<Byte> data) {
  for (std::size_t done = 0; done < data.size(); done += kMaxEepromPiece) {
    const std::size_t length = std::min(kMaxEepromPiece, data.size() - done);
    if (!(client.*transfer)(address + done, length, &data[done])) return ErrGeneral;
  }
  return CanOk;
}

}  // namespace

CCanWlan::CCanWlan(DeviceContext& context, DeviceId index, const Limits& limits,
                   HostClock host_clock)
    : cHWC(context, index, DeviceType::Aerilyn),
      limits_(limits),
      firmware_valid_(AreImagesValid(Settings().InstallPath)),
      client_(ClientSetup{.images = ImagesBelow(Settings().InstallPath),
                          .set_downloading = [this](bool on) { Info().DeviceBusy = on; },
                          .hardware = Machine(),
                          .limits = limits}),
      clock_(kTickSeconds, kTimerPeriodSeconds, true, std::move(host_clock)) {
  SetNets(&NetData::NetProbeOnDemand, {0, 0, 0});
  SetNets(&NetData::NetOpenPermit, {1, 0, 0});
  Info().DeviceFirmwareInfo = kFirmwareInfoUntilKnown;
}

Result CCanWlan::OpenDriver() {
  if (DeviceIndex > kUsableIndex) {
    SetNets(&NetData::NetAvailable, {0, 0, 0});
    return ErrGeneral;
  }
  StartConfigThread();
  SetNets(&NetData::NetProbeOnDemand, {1, 0, 0});
  return CanOk;
}

Result CCanWlan::CheckHardware() {
  if (!IsWlanSupportEnabled()) return ErrGeneral;
  if (client_.IsConnected()) return CanOk;
  if (device_ip_ != 0 && client_.CheckDiagnosticPower(device_ip_, local_ip_)) return CanOk;

  for (const auto& entity : DiscoverDevices(Machine().LocalAddresses(), DoipMaxEntities, limits_)) {
    if (!client_.CheckDiagnosticPower(entity.device_address, entity.local_address)) continue;
    device_ip_ = entity.device_address;
    local_ip_ = entity.local_address;
    serial_ = SerialNumberOf(entity);
    return CanOk;
  }
  return ErrGeneral;
}

Result CCanWlan::StartThreads() {
  if (!firmware_valid_) return ErrFirmwareUnsupported;
  const TransmitPump pump{
      .channel = kChannel,
      .ready = [this] { return client_.IsTxBufferOk(); },
      .send = [this](std::span<CanMessage> one, const TxTake&) { Transmit(one.front()); }};
  if (!StartTransmitPump(transmit_thread_, pump) ||
      !receive_thread_.Start([this] { ReceiveLoop(); }, received_)) {
    StopAll({&transmit_thread_, &receive_thread_}, kStopLimit);
    return ErrAccessFailed;
  }
  SetNets(&NetData::NetOnline, {1, 0, 0});
  SetNets(&NetData::NetReady, {kNetIsReady, 0, 0});
  return CanOk;
}

Result CCanWlan::StopThreads() {
  StopAll({&transmit_thread_, &receive_thread_}, kStopLimit);
  SetNets(&NetData::NetReady, {0, 0, 0});
  device_ip_ = local_ip_ = 0;
  return CanOk;
}

void CCanWlan::CloseDriver() {
  if (client_.IsConnected()) client_.ResetCommand();
  baud_set_ = false;
  client_.Disconnect();
}

// Connecting may flash the images, so they must be the expected ones.
bool CCanWlan::Connect() {
  return firmware_valid_ && client_.Connect(device_ip_, local_ip_, kTesterAddress, kDeviceAddress);
}

Result CCanWlan::SetBaudrate(Channel channel, std::int32_t baud) {
  const auto timing = WlanBitTimingCode(static_cast<std::uint32_t>(baud));
  // Over a link that is up, connecting sends nothing, so the device has not been asked anything.
  if (!timing && client_.IsConnected()) return RefuseBaudrate(channel, ErrGeneral);
  if (!Connect() || !timing) return ErrGeneral;
  const __SELVARA_INIT_REQ request{InnerCmdInit, timing->code, timing->flag};
  if (!client_.InitBaud(&request)) return ErrGeneral;
  baud_set_ = true;
  Info().DeviceFirmwareInfo = client_.FirmwareVersion() >> 16;
  return CanOk;
}

std::uint32_t CCanWlan::GetDeviceTime() { return static_cast<std::uint32_t>(ProcessTime()); }

Result CCanWlan::ExecuteInstruction(InstructionBlock& block) {
  constexpr std::uint32_t kWriteEeprom = 82, kReadEeprom = 83;
  constexpr std::size_t kDataAt = 4;
  const std::uint32_t code = block[0], address = block[1] << 8 | block[2], count = block[3];

  std::array<std::uint8_t, 8> bytes{};
  static_assert(kDataAt + sizeof bytes <= CanInstructionWords);
  if (count > bytes.size()) return ErrGeneral;
  if (code == kWriteEeprom) {
    std::copy_n(block.begin() + kDataAt, count, bytes.begin());
    return client_.WriteEEPROM(address, count, bytes.data()) ? CanOk : ErrGeneral;
  }
  if (code != kReadEeprom || !client_.ReadEEPROM(address, count, bytes.data())) return ErrGeneral;
  std::copy_n(bytes.begin(), count, block.begin() + kDataAt);
  return CanOk;
}

Result CCanWlan::ReadEEPROM(std::uint32_t, std::uint32_t address, std::span<std::uint8_t> data) {
  if (!Connect() || data.empty()) return ErrGeneral;
  return InPieces(client_, &CDoIPClient::ReadEEPROM, address, data);
}

Result CCanWlan::WriteEEPROM(std::uint32_t, std::uint32_t address,
                             std::span<const std::uint8_t> data) {
  return Connect() ? InPieces(client_, &CDoIPClient::WriteEEPROM, address, data) : ErrGeneral;
}

Result CCanWlan::GetHWSerialNumber(SerialNumber& serial) {
  serial = serial_;
  return CanOk;
}

Result CCanWlan::SetBaudrateLogging(std::uint32_t baud) {
  const auto timing = WlanBitTimingCode(baud);
  if (!Connect() || !timing) return ErrGeneral;
  const __SELVARA_SET_CAN_PARAMETER_REQ request{InnerCmdSetCanParameter, timing->code,
                                                timing->flag};
  return client_.canSetBaudrateLogging(&request);
}

Result CCanWlan::GetBaudrateLogging(std::uint32_t& baud) {
  __SELVARA_GET_CAN_PARAMETER_RES answer{};
  const Result result = Forward(&CDoIPClient::canGetBaudrateLogging, &answer);
  if (result == CanOk) baud = WlanCodeToBaud({answer.bit_timing, answer.flag});
  return result;
}

Result CCanWlan::SetWlanParameter(const st_wlanconf& settings) {
  return Forward(&CDoIPClient::canSetWlanParameter, &settings);
}

Result CCanWlan::GetWlanParameter(st_wlanconf& settings) {
  return Forward(&CDoIPClient::canGetWlanParameter, &settings);
}

Result CCanWlan::SetLiveTraceFilter(const st_wififilter& filter) {
  return Forward(&CDoIPClient::canSetLiveTraceFilter, &filter);
}

Result CCanWlan::GetLiveTraceFilter(st_wififilter& filter) {
  return Forward(&CDoIPClient::canGetLiveTraceFilter, &filter);
}

Result CCanWlan::GetLoggingInformation(st_wifilogging& information) {
  return Forward(&CDoIPClient::canGetLoggingInformation, &information);
}

Result CCanWlan::SetLoggingConf(const st_wififilter& filter) {
  return Forward(&CDoIPClient::canSetLoggingConf, &filter);
}

Result CCanWlan::StartLogging(const std::string& name) {
  return Forward(&CDoIPClient::canStartLogging, name.c_str());
}

Result CCanWlan::StopLogging() { return Forward(&CDoIPClient::canStopLogging); }

Result CCanWlan::DeleteLogging(const std::string& name) {
  return Forward(&CDoIPClient::canDeleteLogging, name.c_str());
}

Result CCanWlan::ReplayLogging(const std::string& name) {
  return Forward(&CDoIPClient::canReplayLogging, name.c_str());
}

Result CCanWlan::SetLoggingMarker() { return Forward(&CDoIPClient::canSetLoggingMarker); }

// Frames that were written together travel together.
void CCanWlan::Transmit(const CanMessage& frame) {
  const __SELVARA_CAN record = ToRecord(frame);
  client_.WriteBuffer(&record);
  if (!HasTransmitMessages(kChannel) || !client_.IsTxBufferOk()) client_.InitiateTransmit();
}

void CCanWlan::ReceiveLoop() {
  while (receive_thread_.Running()) {
    if (!client_.IsConnected()) {
      receive_thread_.Pause(kConnectPollPeriod);
      continue;
    }
    received_.Wait(kStatusPeriod);
    ReportLinkStatus();
    DistributeRecords();
  }
}

void CCanWlan::ReportLinkStatus() {
  std::uint32_t status = 0;
  client_.GetStatus(status);
  if (status & (DoipReconnected | DoipDeviceStatusChanged)) {
    const NetError error = status & DoipReconnected ? NetError::DeviceLost : NetError::Overrun;
    ReportNetError(0, error);
    ReportNetError(1, error);
  }
  if (status & DoipFrameLost) ReportNetError(kChannel, NetError::LinkError);
  NetOf(kChannel).NetReady = status & DoipLinkLost ? kNetHasLostLink : kNetIsReady;
}

void CCanWlan::DistributeRecords() {
  __SELVARA_CAN record;
  while (baud_set_ && client_.ReadBuffer(&record)) {
    CanMessage frame = FromReceivedRecord(record);
    clock_.SyncMessageTimestamp(frame);
    DistributeReceivedMessages(frame, kChannel);
  }
  while (client_.ReadLogBuffer(&record)) {
    CanMessage frame = FromLoggedRecord(record);
    if (frame.flags == CanFlagReplayed) clock_.SyncMessageTimestamp(frame);
    DistributeReceivedMessages(frame, kChannel);
  }
}

}  // namespace norvalib
