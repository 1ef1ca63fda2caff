#pragma once

#include "core/hwc.hpp"
#include "devices/cards/eg20t_protocol.hpp"

namespace norvalib {

/// The one-channel controller of the eVQ embedded PC, with the board's digital inputs and outputs.
/// Both drivers are open only while the device runs.
class CCanIntelEGT20T final : public cHWC {
 public:
  /// The receive thread leaves the driver alone for `settling_time` after each start.
  CCanIntelEGT20T(DeviceContext& context, DeviceId index, Millis settling_time = 3s)
      : cHWC(context, index, DeviceType::Eg20t), settling_time_(settling_time) {}

  Result OpenDriver() override;
  Result ResetHardware() override { return CanOk; }
  Result StartThreads() override;
  Result StopThreads() override;
  Result SetBaudrate(Channel, std::int32_t baud) override;
  std::uint32_t GetDeviceTime() override;
  Result ExecuteInstruction(InstructionBlock& block) override;

 private:
  Result FindInterface(const Guid& interface_class, std::string& path);
  Result Start();
  bool RunSequence(std::span<const eg20t::Step> steps);
  bool SetUpPins();
  std::optional<eg20t::Eg20tIoRequest> ControlPins(std::uint32_t code, std::uint32_t pins,
                                                   bool value);
  void Transmit(const CanMessage& frame);
  void ReceiveThread();

  const Millis settling_time_;
  std::string can_path_, io_path_;
  std::unique_ptr<Driver> can_, io_;
  WorkerThread transmit_thread_;
  WorkerThread receive_thread_;
};

}  // namespace norvalib
