#include "api/slots.hpp"

#include "base/object_names.hpp"
#include "core/command_channel.hpp"

namespace norvalib {
namespace {

/// The sweep holds the open mutex of the whole machine, so it waits for no busy device: any user
/// can set the busy word in the section, and a device may stay busy for as long as it likes.
constexpr CommandWait kSweepCloseWait{.limit = 10s, .waits_out_busy = false};

void CloseDeadProcessHandle(Section& section, Slot slot) {
  if (const Net net = section.NetOfSlot(slot); net < kNetCount) {
    CommandBlock close{.CmdHandleSlot = slot, .CmdNet = net, .CmdCode = CmdClose};
    CommandSender(section, DeviceOf(net)).Send(close, kSweepCloseWait);
  }
  section.Handles.HandleWriteBusy[slot] = 0;
  section.Handles.HandleReadBusy[slot] = 0;
  FreeSlot(section, slot);
}

/// The test is made again under the mutex, where no open or close is under way.
template <class Test>
void CloseSlotsWhere(Section& section, Test is_abandoned) {
  for (Slot slot = 0; slot < kSlotCount; ++slot) {
    if (!is_abandoned(slot)) continue;
    const NamedLock lock = WaitNamedMutex(kOpenMutexName, kForever);
    if (is_abandoned(slot)) CloseDeadProcessHandle(section, slot);
  }
}

}  // namespace

std::optional<Slot> FindFreeSlot(const Section& section, Slot first) {
  const HandleTable& handles = section.Handles;
  for (Slot slot = first; slot < kSlotCount; ++slot) {
    if (handles.HandleValue[slot] == 0 && handles.HandleOwnerPid[slot] == 0) return slot;
  }
  return std::nullopt;
}

void ReserveSlot(Section& section, Slot slot, Net net) {
  section.Handles.HandleOwnerPid[slot] = CurrentProcessId();
  section.Handles.HandleNet[slot] = kNetOpenMark | net;
}

void PublishHandle(Section& section, Slot slot, Net net) {
  HandleTable& handles = section.Handles;
  handles.HandleNet[slot] = kNetOpenMark | net;
  handles.HandleValue[slot] = HandleBase + slot;
  if (handles.HandleCount <= slot) handles.HandleCount = slot + 1;
}

void FreeSlot(Section& section, Slot slot) {
  HandleTable& handles = section.Handles;
  handles.HandleValue[slot] = 0;
  handles.HandleNet[slot] = 0;
  if (handles.HandleCount == slot + 1) handles.HandleCount = slot;
  handles.HandleOwnerPid[slot] = 0;
}

void SweepEndedProcesses(Section& section) {
  HandleTable& handles = section.Handles;
  for (SharedWord& entry : handles.ProcessTable) {
    ProcessId process = entry;
    if (process == 0 || process == CurrentProcessId() || IsProcessAlive(process)) continue;
    CloseSlotsWhere(section, [&](Slot slot) { return handles.HandleOwnerPid[slot] == process; });
    if (section.Nets.J2534NamesPid == process) section.Nets.J2534NamesPid = 0;
    entry.compare_exchange_strong(process, 0);
  }
  CloseSlotsWhere(section, [&](Slot slot) {
    return handles.HandleOwnerPid[slot] != 0 && handles.HandleValue[slot] == 0;
  });
}

}  // namespace norvalib
