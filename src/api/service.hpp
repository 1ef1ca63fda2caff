#pragma once

#include <memory>
#include <optional>

#include "base/worker_thread.hpp"
#include "devices/device_table.hpp"

namespace norvalib {

/// What makes a process the service: the section, the machine-wide mutexes and the devices.
class Service {
 public:
  Service() = default;
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  ~Service();

  /// Takes the place of the machine's service. ErrGeneral when it is taken, or a code of
  /// CreateGlobalMapping. Applications cannot attach yet.
  Result Claim();

  const SectionView& View() const { return section_; }

  /// Brings the devices up and lets applications attach. Blocks for as long as their drivers take.
  void Start(Hardware& hardware, const DeviceFactory& make_device);

  void ShutdownDevices();

 private:
  void StartMillisecondClock();
  void PublishSettings(const ServiceSettings& settings);

  NamedMutex open_mutex_;
  NamedMutex sync_mutex_;
  SectionView section_;
  std::optional<CLoggingHw> log_;
  std::optional<DeviceContext> context_;
  WorkerThread clock_thread_;
  std::vector<std::unique_ptr<cHWC>> devices_;
};

}  // namespace norvalib
