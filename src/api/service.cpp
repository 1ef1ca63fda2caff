#include "api/service.hpp"

#include "base/object_names.hpp"
#include "base/process_clock.hpp"

namespace norvalib {
namespace {

constexpr Millis kIdleTickPeriod = 50ms;

NamedMutex CreateFirst(const char* name) {
  return NamedMutex::Open(name) ? NamedMutex() : NamedMutex::Create(name);
}

}  // namespace

// Devices call each other, so all must be at rest before the first one goes.
Service::~Service() {
  if (section_) section_->Handles.ServiceReady = 0;
  ShutdownDevices();
  for (const auto& device : devices_) device->Retire();
  devices_.clear();
}

Result Service::Claim() {
  open_mutex_ = CreateFirst(kOpenMutexName);
  if (!open_mutex_) return ErrGeneral;
  sync_mutex_ = CreateFirst(kSyncMutexName);
  if (!sync_mutex_) return ErrGeneral;
  return CreateGlobalMapping(section_);
}

void Service::Start(Hardware& hardware, const DeviceFactory& make_device) {
  HandleTable& shared = section_->Handles;
  shared.ServicePid = CurrentProcessId();
  shared.ServiceStartTime = StartProcessClock();
  shared.MillisecondTick = SystemMilliseconds();

  log_.emplace(*section_);
  context_.emplace(DeviceContext{*section_, hardware, *log_, ServiceSettings::Read()});
  const ServiceSettings& settings = context_->settings;
  PublishSettings(settings);
  StartMillisecondClock();

  devices_ = BuildDeviceTable(*context_, make_device);
  // A device whose driver or hardware is missing simply stays unavailable.
  for (const auto& device : devices_) {
    device->OpenDriver();
    device->WithdrawUnlessServing();
  }

  const bool is_nt = hardware.OsVersion().is_nt;
  shared.IsNtPlatform = is_nt;
  if (is_nt && settings.BasisPriority != 0) {
    SetProcessPriority(CurrentProcessId(), settings.BasisPriority);
  }
  WriteTimeLastRunning();
  shared.ServiceReady = 1;
}

void Service::ShutdownDevices() {
  for (const auto& device : devices_) device->ShutdownDevice();
}

// A thousand wake-ups a second are most of what an idle service costs, and only frames and log
// records are stamped to the millisecond.
void Service::StartMillisecondClock() {
  const auto tick = [this] {
    const auto runs = [](const NetData& net) { return net.NetOnline != 0; };
    while (clock_thread_.Running()) {
      section_->Handles.MillisecondTick = SystemMilliseconds();
      if (log_->IsActive() || std::ranges::any_of(section_->Nets.Nets, runs)) {
        SleepFor(1ms);
      } else {
        context_->device_started.Wait(kIdleTickPeriod);
      }
    }
  };
  clock_thread_.Start(tick, context_->device_started);
}

void Service::PublishSettings(const ServiceSettings& settings) {
  HandleTable& shared = section_->Handles;
  shared.InstallPath.Store(settings.InstallPath);
  shared.TOLVaDisabled = settings.TOLVaDisabled;
  shared.BasisPriority = settings.BasisPriority;
  shared.FlagFlashDRAVUS = settings.FlagFlashDRAVUS;
  shared.ResetDRAVUSHalvor = settings.ResetDRAVUSHalvor;
  shared.MaxIdleTimeDRAVUS = settings.MaxIdleTimeDRAVUS;
  shared.VirtualTervalon = settings.VirtualTervalon;
  shared.SynchronizeTimestamp = settings.SynchronizeTimestamp;
}

}  // namespace norvalib
