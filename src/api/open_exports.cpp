// Opening and closing nets, their owners, and their bit rates.

#include "api/call.hpp"
#include "api/net_choice.hpp"
#include "api/slots.hpp"
#include "base/process_clock.hpp"

using namespace norvalib;

namespace {

std::string NameOrEmpty(const char* name) { return name ? name : ""; }

bool CheckOpenArguments(const OpenRequest& request) {
  return request.net < kNetCount && IsTimeout(request.tx_timeout) && request.rx_timeout >= -1;
}

/// Under the open mutex.
Result CreateHandle(Section& section, Slot slot, OpenRequest& request) {
  ProcessState& process = ProcessState::Get();
  ReserveSlot(section, slot, request.net);
  Result result = CanOk;
  const auto object = std::make_shared<cIFC>(process.View(), slot, request, result);
  if (result == CanOk) {
    request.net = object->GetNet();
    process.Objects.Put(slot, object);
    PublishHandle(section, slot, request.net);
  } else if (result != CmdPending) {
    // An open that got no answer may yet be carried out, so its slot is left for the sweep.
    FreeSlot(section, slot);
  }
  return result;
}

Result OpenNet(const Call& call, Section& section, OpenRequest request, Slot first_slot,
               std::uint32_t* handle) {
  const NamedLock lock = WaitNamedMutex(kOpenMutexName);
  if (!lock) return call.Fail(Position{20}, ErrAccessFailed);

  ReadDeviceMapIni(section);
  NetChoice choice = MapRequestedNet(section, request.net);
  request.net = choice.net;
  if (!handle || !CheckOpenArguments(request)) return call.Fail(Position{35});
  if (const NetData& net = section.OfNet(choice.net); !net.NetAvailable && !net.NetOpenPermit) {
    return call.Fail(Position{40}, ErrNetNotAvailable);
  }
  StartProcessClock();
  if (const Result probed = ProbeOrSubstitute(section, choice); probed != CanOk) {
    return call.Fail(Position{55}, probed);
  }
  const auto slot = FindFreeSlot(section, first_slot);
  if (!slot) return call.Fail(Position{60}, ErrNoFreeHandle);

  request.net = choice.net;
  request.port_selector = choice.port_selector;
  const Result result = CreateHandle(section, *slot, request);
  if (result == CanOk) {
    *handle = HandleBase + *slot;
    if (choice.remembered_in) *choice.remembered_in = 1;
  }
  return call.ExitWithNet(request.net, result);
}

Result OpenFrom(Slot first_slot, Net net, std::int32_t open_flags, std::uint32_t mode,
                std::int32_t tx_timeout, std::int32_t rx_timeout, const char* application,
                const char* rx_event, const char* error_event, std::uint32_t* handle) {
  Call call("canOpen");
  return call.OnSection(ErrAccessFailed, [&](Section& section) {
    const OpenRequest request{.net = net,
                              .open_flags = static_cast<std::uint32_t>(open_flags),
                              .mode = mode,
                              .tx_timeout = tx_timeout,
                              .rx_timeout = rx_timeout,
                              .application = NameOrEmpty(application),
                              .rx_event = NameOrEmpty(rx_event),
                              .error_event = NameOrEmpty(error_event)};
    return OpenNet(call, section, request, first_slot, handle);
  });
}

/// `steps` records the checks and the exit.
Result SetBaudrate(const Call& steps, cIFC& ifc, std::int32_t baud, bool take_ownership) {
  if (!AwaitNetReady(ifc)) return steps.Fail(Position{20}, ErrNetNotReady);
  const NamedLock lock = WaitNamedMutex(kOpenMutexName);
  if (!lock) return steps.Fail(Position{30}, ErrAccessFailed);
  return steps.Exit(ifc.IsClosed() ? ErrInvalidHandle : ifc.SetBaudrate(baud, take_ownership));
}

bool IsNet(std::int32_t net) { return static_cast<Net>(net) < kNetCount; }

}  // namespace

NORVALIB_API canOpen(uint32_t net, int32_t open_flags, uint32_t mode, int32_t tx_timeout,
                     int32_t rx_timeout, const char* application, const char* rx_event,
                     const char* error_event, uint32_t* handle) {
  return OpenFrom(0, net, open_flags, mode, tx_timeout, rx_timeout, application, rx_event,
                  error_event, handle);
}

NORVALIB_API canOpenSH(uint32_t net, int32_t open_flags, uint32_t mode, int32_t tx_timeout,
                       int32_t rx_timeout, const char* application, const char* rx_event,
                       const char* error_event, uint32_t* handle) {
  return OpenFrom(kFirstSmallSlot, net, open_flags, mode, tx_timeout, rx_timeout, application,
                  rx_event, error_event, handle);
}

NORVALIB_API canClose(uint32_t handle) {
  return Call(__func__, handle).OnObject([](cIFC& ifc) -> Result {
    ProcessState& process = ProcessState::Get();
    // When the service is gone there is no mutex, and the handle is closed all the same.
    const NamedLock lock = WaitNamedMutex(kOpenMutexName, kForever);
    if (ifc.IsClosed()) return ErrInvalidHandle;
    const bool answered = ifc.Close();
    process.Objects.Put(ifc.GetSlot(), nullptr);
    if (answered) FreeSlot(*process.Shared(), ifc.GetSlot());
    return CanOk;
  });
}

NORVALIB_API canIsHandleValid(uint32_t handle) {
  return Call(__func__, handle).OnEntries([](HandleData&) { return CanOk; });
}

NORVALIB_API canSetBaudrate(uint32_t handle, int32_t baud) {
  Call call(__func__, handle);
  return call.BadHandleAt(Position{10}).OnObject([&](cIFC& ifc) {
    return SetBaudrate(call, ifc, baud, false);
  });
}

NORVALIB_API canSetBaudrateForce(uint32_t handle, int32_t baud) {
  return Call(__func__, handle).OnObject([&](cIFC& ifc) {
    return SetBaudrate(Call::Unrecorded(), ifc, baud, true);
  });
}

NORVALIB_API canSetOwner(int32_t net, uint32_t handle) {
  Call call(__func__, handle);
  return call.RecordedWithoutHandle().OnSection(ErrInvalidHandle, [&](Section&) -> Result {
    if (!IsNet(net)) return ErrNotOwnNet;
    return call.OnObject([&](cIFC& ifc) { return ifc.SetOwner(static_cast<Net>(net)); });
  });
}

NORVALIB_API canGetOwner(int32_t net, uint32_t* handle) {
  return Call(__func__).OnSection(ErrInvalidHandle, [&](Section& section) -> Result {
    if (!handle) return ErrInvalidParameter;
    if (!IsNet(net) || !section.OfNet(net).NetOnline) return ErrNotOwnNet;
    const std::uint32_t owner = HandleBase + section.OfNet(net).NetOwnerSlot;
    *handle = HandleToSlot(section, owner) ? owner : 0;
    return *handle != 0 ? CanOk : ErrInvalidHandle;
  });
}

NORVALIB_API canIsNetOwner(uint32_t handle) {
  return Call(__func__, handle).OnSlot([](Section& section, Slot slot) {
    const Net net = section.NetOfSlot(slot);
    const bool owns = net < kNetCount && static_cast<Slot>(section.OfNet(net).NetOwnerSlot) == slot;
    return owns ? CanOk : ErrGeneral;
  });
}
