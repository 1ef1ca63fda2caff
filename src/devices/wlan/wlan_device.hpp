#pragma once

#include <norvalib/doip_client.hpp>

#include "base/sync_timestamp.hpp"
#include "core/hwc.hpp"
#include "devices/wlan/wlan_limits.hpp"

namespace norvalib {

/// The AERILYN interface, which is reached over WLAN or Ethernet and has one channel. Nothing is
/// sent until it is probed; every operation that needs the device connects to it on demand.
class CCanWlan final : public cHWC {
 public:
  /// The times of received frames are mapped onto `host_clock`.
  CCanWlan(DeviceContext& context, DeviceId index, const wlan::Limits& limits = {},
           HostClock host_clock = ProcessTime);

  Result OpenDriver() override;
  Result CheckHardware() override;
  Result ResetHardware() override { return CanOk; }
  Result StartThreads() override;
  Result StopThreads() override;
  void CloseDriver() override;

  Result SetBaudrate(Channel, std::int32_t baud) override;
  std::uint32_t GetDeviceTime() override;
  Result ExecuteInstruction(InstructionBlock& block) override;
  Result ReadEEPROM(std::uint32_t, std::uint32_t address, std::span<std::uint8_t> data) override;
  Result WriteEEPROM(std::uint32_t, std::uint32_t address,
                     std::span<const std::uint8_t> data) override;
  Result GetHWSerialNumber(SerialNumber& serial) override;

  Result SetBaudrateLogging(std::uint32_t baud) override;
  Result GetBaudrateLogging(std::uint32_t& baud) override;
  Result SetWlanParameter(const st_wlanconf& settings) override;
  Result GetWlanParameter(st_wlanconf& settings) override;
  Result SetLiveTraceFilter(const st_wififilter& filter) override;
  Result GetLiveTraceFilter(st_wififilter& filter) override;
  Result GetLoggingInformation(st_wifilogging& information) override;
  Result SetLoggingConf(const st_wififilter& filter) override;
  Result StartLogging(const std::string& name) override;
  Result StopLogging() override;
  Result DeleteLogging(const std::string& name) override;
  Result ReplayLogging(const std::string& name) override;
  Result SetLoggingMarker() override;

 private:
  bool Connect();

  /// Connects, then gives the client a command.
  template <class Command, class... Arguments>
  Result Forward(Command command, Arguments... arguments) {
    return Connect() ? (client_.*command)(arguments...) : ErrGeneral;
  }

  void Transmit(const CanMessage& frame);
  void ReceiveLoop();
  void ReportLinkStatus();
  void DistributeRecords();

  const SocketLibrary socket_library_;
  const wlan::Limits limits_;
  const bool firmware_valid_;
  CDoIPClient client_;
  const NamedEvent received_ = NamedEvent::Borrow(client_.ReceiveHandle());
  CSyncTimestamp clock_;

  Ipv4Address device_ip_ = 0, local_ip_ = 0;
  SerialNumber serial_;
  std::atomic<bool> baud_set_{false};

  WorkerThread transmit_thread_;
  WorkerThread receive_thread_;
};

}  // namespace norvalib
