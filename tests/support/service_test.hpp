#pragma once

#include <set>

#include "api/process_state.hpp"
#include "firmware/file_crc.hpp"
#include "sim/simulated_hardware.hpp"
#include "support/bus.hpp"
#include "support/machine_test.hpp"

namespace norvalib::test {

/// A test that runs the real service in its own process, on simulated hardware, and uses it through
/// the public interface. The service ends in TearDown, before any member of the fixture goes.
class ServiceTest : public MachineTest {
 public:
  /// With only these devices, which starts much faster than with all.
  void StartService(const std::set<DeviceId>& devices) {
    StartServiceWith([&](DeviceContext& context, DeviceId index) {
      return devices.contains(index) ? MakeDevice(context, index) : nullptr;
    });
  }

  void StartServiceWith(const DeviceFactory& make_device) {
    ASSERT_EQ(ProcessState::Get().StartService(hardware, make_device), CanOk);
  }

  static void EndService() { ProcessState::Get().Detach(); }

  static Section& Shared() { return *ProcessState::Get().Shared(); }

  /// Writes a firmware file below the installation folder, and configures its checksum.
  static void PutFirmware(const std::string& path, std::string_view bytes) {
    PutFile(path, bytes);
    RegKey::Create(AppendVersionKey(kProductKey) + "\\FirmwareChecksums")
        .SetDword(path, FileCrc32(path).value());
  }

  SimulatedHardware hardware;

 protected:
  void TearDown() override { EndService(); }
};

}  // namespace norvalib::test
