#include "api/process_state.hpp"

#include <new>

#include "api/startup_client.hpp"
#include "base/object_names.hpp"
#include "base/wait.hpp"
#include "platform/process.hpp"

namespace norvalib {
namespace {

constexpr Millis kServiceReadyLimit = 10s;

// The applications of a service that has ended keep its section, which still says that it is ready.
// To join them would be of no use, and would keep the next service from starting.
bool AwaitService(const HandleTable& handles) {
  const auto has_ended = [] { return !NamedMutex::Open(kOpenMutexName); };
  const auto is_decided = [&] { return handles.ServiceReady != 0 || has_ended(); };
  return WaitUntil(is_decided, kServiceReadyLimit, 10ms) && !has_ended();
}

bool Register(HandleTable& handles) {
  const ProcessId self = CurrentProcessId();
  const auto is_self = [self](const SharedWord& entry) { return entry == self; };
  const auto claim = [self](SharedWord& entry) {
    ProcessId nobody = 0;
    return entry.compare_exchange_strong(nobody, self);
  };
  return std::ranges::any_of(handles.ProcessTable, is_self) ||
         std::ranges::any_of(handles.ProcessTable, claim);
}

}  // namespace

ProcessState& ProcessState::Get() {
  alignas(ProcessState) static std::byte storage[sizeof(ProcessState)];
  static auto* const state = new (storage) ProcessState;
  return *state;
}

Result ProcessState::Attach() {
  const std::lock_guard lock(mutex_);
  if (view_) return CanOk;
  if (const Result result = SynchroniseWithStartup(); result != CanOk) return result;

  SectionView view = OpenGlobalMapping();
  if (!view) {
    if (const Result result = BringServiceUp(); result != CanOk) return result;
    view = OpenGlobalMapping();
  }
  if (!view || !AwaitService(view->Handles)) return ErrServiceNotRunning;
  if (!Register(view->Handles)) return ErrProcessTableFull;
  Adopt(std::move(view));
  WriteLastUsage();
  return CanOk;
}

Result ProcessState::StartService(Hardware& hardware, const DeviceFactory& make_device) {
  const std::lock_guard lock(mutex_);
  auto service = std::make_unique<Service>();
  if (const Result result = service->Claim(); result != CanOk) return result;
  PinOwnModule();
  service->Start(hardware, make_device);
  Adopt(service->View());
  service_ = std::move(service);
  return CanOk;
}

void ProcessState::Adopt(SectionView view) {
  logger_ = std::make_unique<CLoggingUser>(*view);
  view_ = std::move(view);
  section_ = view_.get();
}

void ProcessState::ShutdownDevices() {
  const std::lock_guard lock(mutex_);
  if (service_) service_->ShutdownDevices();
}

void ProcessState::KeepCustomMapping(SharedSection mapping) {
  const std::lock_guard lock(mutex_);
  custom_mappings_.push_back(std::move(mapping));
}

void ProcessState::Detach() {
  section_ = nullptr;
  for (Slot slot = 0; slot < kSlotCount; ++slot) Objects.Put(slot, nullptr);
  logger_.reset();
  service_.reset();
  view_.reset();
  custom_mappings_ = {};
  listed_nets_.reset();
  HasReadDeviceMap = false;
  ApplicationFlags = 0;
}

std::bitset<kNetCount> ProcessState::ListedNets() {
  const std::lock_guard lock(mutex_);
  return listed_nets_;
}

void ProcessState::SetListedNets(const std::bitset<kNetCount>& nets) {
  const std::lock_guard lock(mutex_);
  listed_nets_ = nets;
}

void OnLibraryUnload() { ProcessState::Get().Detach(); }

}  // namespace norvalib
