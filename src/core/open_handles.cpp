#include "core/open_handles.hpp"

#include "base/object_names.hpp"
#include "core/rx_ring.hpp"
#include "core/statistics.hpp"

namespace norvalib {
namespace {

NamedEvent OpenUserEvent(const std::string& name) {
  return name.empty() ? NamedEvent() : NamedEvent::Open(name);
}

void ResetFilters(HandleData& data) {
  data.FilterMode = CanFilterWindow;
  data.IdOffset = 0;
  data.IdEnabledCount = 0;
  data.AllIdsEnabled = 0;
  ClearWords(data.IdEnableMap);
  data.RangeFilterList.Clear();
  data.DataFilterList.Clear();
  data.HwFilterEmu.mode = CanEmuOff;
}

}  // namespace

OpenHandle::OpenHandle(Slot handle_slot, Net net, const HandleData& data)
    : slot(handle_slot),
      SvcRxEvent(NamedEvent::Create(RxEventName(slot), ResetMode::Manual)),
      SvcErEvent(NamedEvent::Create(ErEventName(slot), ResetMode::Manual)),
      SvcUserRxEvent(OpenUserEvent(data.UserRxEventName.Load())),
      SvcUserErrEvent(OpenUserEvent(data.UserErrEventName.Load())),
      SvcTxAckEvent(NamedEvent::Create(TxAckEventName(slot), ResetMode::Auto)),
      SvcRxMutex(NamedMutex::Create(RxMutexName(slot))),
      NetTxMutex(NamedMutex::Create(TxMutexName(net))) {
  SvcRxEvent.Reset();
}

bool OpenHandle::SkipsNextFrame() {
  const bool skips = SkipCounter < SkipCount;
  SkipCounter = skips ? SkipCounter + 1 : 0;
  return skips;
}

void OpenHandles::Add(OpenHandle handle) {
  const std::lock_guard lock(mutex_);
  const auto place = std::ranges::lower_bound(handles_, handle.slot, {}, &OpenHandle::slot);
  handles_.insert(place, std::move(handle));
}

void OpenHandles::Remove(Slot slot) {
  const std::lock_guard lock(mutex_);
  std::erase_if(handles_, [slot](const OpenHandle& handle) { return handle.slot == slot; });
}

std::size_t OpenHandles::Count() const {
  const std::lock_guard lock(mutex_);
  return handles_.size();
}

bool OpenHandles::Contains(Slot slot) const {
  const std::lock_guard lock(mutex_);
  return std::ranges::binary_search(handles_, slot, {}, &OpenHandle::slot);
}

std::optional<Slot> OpenHandles::HighestOtherThan(Slot slot) const {
  const std::lock_guard lock(mutex_);
  for (auto handle = handles_.rbegin(); handle != handles_.rend(); ++handle) {
    if (handle->slot != slot) return handle->slot;
  }
  return std::nullopt;
}

void ResetSlot(Section& section, Slot slot) {
  RxRingView(section, slot).Reset();
  HandleData& data = section.OfSlot(slot);
  ResetFilters(data);
  data.HandleMode = 0;
  data.HandleOpenFlags = 0;
  data.HandleStatusWord = 0;
  data.RxTimeout = 0;
  data.TxTimeout = 0;
  data.HandleAppName.Store("");
  data.UserRxEventName.Store("");
  data.UserErrEventName.Store("");
  data.TxAckPending = 0;
  data.ReadBreak = 0;
  data.EepromChallengeAnswer = 0;
  data.EepromChallengeLevel = 0;
  data.EepromAccessLevel = 0;
  data.BusloadFilteredMode = CanBusloadOff;
  data.HandleBusloadRecord.Store({});
  TakeBusloadCounts(data.HandleBusloadCounts);
}

}  // namespace norvalib
