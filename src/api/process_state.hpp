#pragma once

#include <bitset>
#include <mutex>

#include "api/service.hpp"
#include "core/ifc.hpp"
#include "logging/logging_user.hpp"
#include "platform/shared_section.hpp"

namespace norvalib {

/// The process's cIFC objects by slot. A call holds its object, so that the object outlives a close
/// by another thread. Thread-safe.
class HandleObjectTable {
 public:
  std::shared_ptr<cIFC> Find(Slot slot) {
    const std::lock_guard lock(entries_[slot].mutex);
    return entries_[slot].object;
  }

  void Put(Slot slot, std::shared_ptr<cIFC> object) {
    const std::lock_guard lock(entries_[slot].mutex);
    entries_[slot].object.swap(object);
  }

 private:
  struct Entry {
    std::mutex mutex;
    std::shared_ptr<cIFC> object;
  };
  std::array<Entry, kSlotCount> entries_;
};

/// All that the library keeps for the process. Thread-safe, but for Detach.
class ProcessState {
 public:
  /// Never destroyed: other threads may be inside the library while the process ends.
  static ProcessState& Get();

  /// Both are null until the process has attached or become the service.
  Section* Shared() const { return section_.load(std::memory_order_acquire); }
  CLoggingUser* ProcessLogger() const { return Shared() ? logger_.get() : nullptr; }

  /// For an attached process.
  const SectionView& View() const { return view_; }

  /// Blocks while the service is brought up. Gives the detailed code; CanOk when already attached.
  Result Attach();

  Result SelectAttachError(Result detailed, Result by_default) const {
    return ApplicationFlags & CanAppDetailedErrors ? detailed : by_default;
  }

  /// Makes this process the service. `hardware` must outlive it.
  Result StartService(Hardware& hardware, const DeviceFactory& make_device = MakeDevice);
  void ShutdownDevices();

  /// Keeps a mapping that the service has made for an application.
  void KeepCustomMapping(SharedSection mapping);

  /// Back to the state after loading. No other thread may be inside the library. Handles that are
  /// still open stay so until the sweep finds the process ended.
  void Detach();

  std::atomic<std::uint32_t> ApplicationFlags{0};
  std::atomic<bool> HasReadDeviceMap{false};
  HandleObjectTable Objects;

  /// The nets of the last count.
  std::bitset<kNetCount> ListedNets();
  void SetListedNets(const std::bitset<kNetCount>& nets);

 private:
  void Adopt(SectionView view);

  std::mutex mutex_;
  std::atomic<Section*> section_{nullptr};
  SectionView view_;
  std::unique_ptr<CLoggingUser> logger_;
  std::unique_ptr<Service> service_;
  std::vector<SharedSection> custom_mappings_;
  std::bitset<kNetCount> listed_nets_;
};

}  // namespace norvalib
