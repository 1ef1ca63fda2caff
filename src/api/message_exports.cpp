// Writing and reading frames, and the settings that time them.

#include "api/call.hpp"

using namespace norvalib;

namespace {

constexpr std::int32_t kMaxTxDelay = 100;

/// In the first frame's rtr byte: the records are no CAN frames, and are passed on unchecked.
constexpr std::uint8_t kUnchecked = 0x80;

/// Counts are signed, and a negative one means none.
std::size_t Amount(std::uint32_t count) { return static_cast<std::int32_t>(count) < 0 ? 0 : count; }

bool IsValid(const CanMessage& frame) {
  return frame.length <= kMaxDataLength &&
         frame.id <= (frame.type != 0 ? kMaxExtendedId : kMaxStandardId);
}

bool CheckMessages(Frames frames) {
  return frames.empty() || (frames.front().rtr & kUnchecked) ||
         std::ranges::all_of(frames, IsValid);
}

/// `steps` records the checks and the exit.
template <Result (cIFC::*kWrite)(Frames, std::uint32_t&)>
Result Write(const Call& steps, cIFC& ifc, const void* messages, std::uint32_t* count) {
  if (!count || *count == 0) return steps.Fail(Position{10});
  if (!messages) return steps.Fail(Position{15});
  const Frames frames(static_cast<const CanMessage*>(messages), Amount(*count));
  if (!CheckMessages(frames)) return steps.Fail(Position{20});
  return steps.Exit((ifc.*kWrite)(frames, *count));
}

/// Where the record goes when the handle's filter can let nothing through.
std::optional<Position> EmptyFilterPosition(const HandleData& data) {
  switch (data.FilterMode) {
    case CanFilterWindow:
      if (data.IdEnabledCount == 0 && !data.AllIdsEnabled) return Position{20};
      break;
    case CanFilterRanges:
      if (data.RangeFilterList.Empty()) return Position{25};
      break;
    case CanFilterPatterns:
      if (data.DataFilterList.Empty()) return Position{30};
      break;
    default: break;
  }
  return std::nullopt;
}

Result Read(Call call, CanMessage* buffer, std::uint32_t* count, bool wait) {
  return call.BadHandleAt(Position{5}).OnObject([&](cIFC& ifc) {
    if (!count || *count == 0) return call.Fail(Position{10});
    if (!buffer) return call.Fail(Position{15});
    if (const auto position = EmptyFilterPosition(ifc.Data())) {
      return call.Fail(*position, ErrNoIdEnabled);
    }
    return call.Exit(ifc.ReadMessages({buffer, Amount(*count)}, *count, wait));
  });
}

SharedInt* TimeoutOf(HandleData& data, std::int32_t which) {
  if (which == CanTimeoutRx) return &data.RxTimeout;
  return which == CanTimeoutTx ? &data.TxTimeout : nullptr;
}

}  // namespace

NORVALIB_API canWrite(uint32_t handle, const CanMessage* messages, uint32_t* count) {
  return Call(__func__, handle).OnObject([&](cIFC& ifc) {
    return Write<&cIFC::WriteMessages>(Call::Unrecorded(), ifc, messages, count);
  });
}

NORVALIB_API canSend(uint32_t handle, const void* messages, uint32_t* count) {
  Call call(__func__, handle);
  return call.BadHandleAt(Position{5}).OnObject([&](cIFC& ifc) {
    return Write<&cIFC::WriteMessages>(call, ifc, messages, count);
  });
}

NORVALIB_API canConfirmedTransmit(uint32_t handle, const CanMessage* messages, uint32_t* count) {
  Call call(__func__, handle);
  return call.BadHandleAt(Position{5}).OnObject([&](cIFC& ifc) {
    return Write<&cIFC::WriteConfirmed>(call, ifc, messages, count);
  });
}

NORVALIB_API canRead(uint32_t handle, CanMessage* buffer, uint32_t* count) {
  return Read(Call(__func__, handle), buffer, count, true);
}

NORVALIB_API canReadNoWait(uint32_t handle, CanMessage* buffer, uint32_t* count) {
  return Read(Call(__func__, handle), buffer, count, false);
}

NORVALIB_API canBreakcanRead(uint32_t handle) {
  return Call(__func__, handle).OnSlot([](Section& section, Slot slot) {
    section.OfSlot(slot).ReadBreak = 1;
    NamedEvent::Open(RxEventName(slot)).Set();
    return CanOk;
  });
}

NORVALIB_API canClearBuffer(uint32_t handle) {
  return Call(__func__, handle).OnObject([](cIFC& ifc) { return ifc.ClearBuffer(); });
}

NORVALIB_API canFlush(uint32_t handle, int32_t timeout) {
  const std::uint32_t start_tick = SystemMilliseconds();
  Call call(__func__, handle);
  return call.OnSection(ErrInvalidHandle, [&](Section&) -> Result {
    if (!IsTimeout(timeout)) return ErrInvalidParameter;
    return call.BadHandleAt(Position{10}).OnObject([&](cIFC& ifc) {
      const NamedLock lock = WaitNamedMutex(kOpenMutexName);
      if (!lock) return call.Fail(Position{20}, ErrAccessFailed);
      return call.Exit(ifc.IsClosed() ? ErrInvalidHandle : ifc.Flush(timeout, start_tick));
    });
  });
}

NORVALIB_API canSetTimeout(uint32_t handle, int32_t which, int32_t timeout) {
  return Call(__func__, handle).OnEntries([&](HandleData& data) {
    SharedInt* word = TimeoutOf(data, which);
    if (!word || !IsTimeout(timeout)) return ErrInvalidParameter;
    *word = timeout;
    return CanOk;
  });
}

NORVALIB_API canGetTimeout(uint32_t handle, int32_t which, int32_t* timeout) {
  return Call(__func__, handle).OnEntries([&](HandleData& data) -> Result {
    const SharedInt* word = TimeoutOf(data, which);
    return word ? Give(timeout, *word) : ErrInvalidParameter;
  });
}

NORVALIB_API canSetTxDelay(uint32_t handle, int32_t delay) {
  return Call(__func__, handle).OnCommand(delay <= kMaxTxDelay, [&](cIFC& ifc) {
    return ifc.SetTxDelay(static_cast<std::uint32_t>(delay));
  });
}

NORVALIB_API canSetTxTimeout(uint32_t handle, int32_t timeout) {
  return Call(__func__, handle).OnCommand(timeout <= kMaxTimeout, [&](cIFC& ifc) {
    return ifc.SetTxTimeout(static_cast<std::uint32_t>(timeout));
  });
}

NORVALIB_API canSetSkip(uint32_t handle, uint32_t skip) {
  return Call(__func__, handle).Enter().BadHandleAt(Position{5}).OnCommand([&](cIFC& ifc) {
    return ifc.SetSkip(skip);
  });
}
