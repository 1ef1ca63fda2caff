#pragma once

#include <exception>
#include <utility>

#include "api/process_state.hpp"
#include "base/object_names.hpp"
#include "base/wait.hpp"

// The frame that every export has around its own work.

namespace norvalib {

/// Where in an export an API-call record is written. Each export numbers its own checks.
enum class Position : std::uint32_t { Entry = 0, Exit = 99 };

/// The slot of a handle that is open in any process.
inline std::optional<Slot> HandleToSlot(const Section& section, std::uint32_t handle) {
  const Slot slot = handle - HandleBase;
  if (slot >= kSlotCount || section.Handles.HandleValue[slot] != handle) return std::nullopt;
  return slot;
}

/// No exception leaves an export.
template <class Body>
Result Guarded(Body body) try {
  return body();
} catch (const std::exception&) {
  return ErrGeneral;
}

/// Runs `body` under the open mutex; gives `late` when that is not obtained.
template <class Body>
Result Serialised(Body body, Result late = ErrMutexTimeout, Millis limit = kGlobalMutexLimit) {
  const NamedLock lock = WaitNamedMutex(kOpenMutexName, limit);
  return lock ? body() : late;
}

/// The same for a handle, which another thread may have closed during the wait.
template <class Body>
Result Serialised(const cIFC& ifc, Body body, Result late = ErrMutexTimeout) {
  return Serialised([&]() -> Result { return ifc.IsClosed() ? ErrInvalidHandle : body(); }, late);
}

/// One call of an export. Each On... attaches, writes the entry record, looks up what its body
/// takes, and gives the body's result or the code of the step that failed.
class Call {
 public:
  explicit Call(const char* name, std::uint32_t handle = 0)
      : name_(name), handle_(handle), recorded_handle_(handle) {}

  /// For an export that writes no records.
  static Call Unrecorded(std::uint32_t handle = 0) { return Call(nullptr, handle); }

  /// Gives ErrApiNotStarted in place of attaching.
  Call& WithoutAttaching() {
    attaches_ = false;
    return *this;
  }

  Call& BadHandleAt(Position position) {
    bad_handle_position_ = position;
    return *this;
  }

  Call& RecordedWithoutHandle() {
    recorded_handle_ = 0;
    return *this;
  }

  /// Writes the entry record, unless it has been written.
  Call& Enter() {
    if (!std::exchange(entered_, true)) Record(Position::Entry);
    return *this;
  }

  /// body(Section&)
  template <class Body>
  Result OnSection(Result unattached, Body body) {
    return Guarded([&]() -> Result {
      if (!process_.Shared()) {
        if (!attaches_) return ErrApiNotStarted;
        const Result failure = process_.Attach();
        if (failure != CanOk) return process_.SelectAttachError(failure, unattached);
      }
      Enter();
      return body(*process_.Shared());
    });
  }

  /// body(Section&, Slot), for a handle of any process.
  template <class Body>
  Result OnSlot(Body body) {
    return OnSection(ErrInvalidHandle, [&](Section& section) -> Result {
      const auto slot = HandleToSlot(section, handle_);
      return slot ? body(section, *slot) : BadHandle();
    });
  }

  /// body(HandleData&), for a handle of any process.
  template <class Body>
  Result OnEntries(Body body) {
    return OnSlot([&](Section& section, Slot slot) { return body(section.OfSlot(slot)); });
  }

  /// body(cIFC&), for a handle of this process.
  template <class Body>
  Result OnObject(Body body) {
    return OnSlot([&](Section&, Slot slot) -> Result {
      const auto object = process_.Objects.Find(slot);
      return object ? body(*object) : BadHandle();
    });
  }

  /// As OnObject, with the body under the open mutex, if the arguments are valid.
  template <class Body>
  Result OnCommand(bool arguments_valid, Body body) {
    return OnObject([&](cIFC& ifc) -> Result {
      return arguments_valid ? Serialised(ifc, [&] { return body(ifc); }) : ErrInvalidParameter;
    });
  }

  template <class Body>
  Result OnCommand(Body body) {
    return OnCommand(true, body);
  }

  /// Both write a record, and give the code.
  Result Fail(Position position, Result code = ErrInvalidParameter) const {
    Record(position);
    return code;
  }
  Result Exit(Result result) const {
    if (CLoggingUser* logger = Logger()) {
      logger->LogApiCall(name_, recorded_handle_, Number(Position::Exit), "RetVal: 0x%X",
                         static_cast<unsigned>(result));
    }
    return result;
  }

  Result ExitWithNet(Net net, Result result) const {
    if (CLoggingUser* logger = Logger()) {
      logger->LogApiCall(name_, recorded_handle_, Number(Position::Exit),
                         "NetNumber: %u, RetVal: 0x%X", net, static_cast<unsigned>(result));
    }
    return result;
  }

 private:
  static std::uint32_t Number(Position position) { return static_cast<std::uint32_t>(position); }

  /// Null when this call is not to be recorded.
  CLoggingUser* Logger() const {
    CLoggingUser* logger = name_ ? process_.ProcessLogger() : nullptr;
    return logger && logger->RecordsApiCalls() ? logger : nullptr;
  }

  void Record(Position position) const {
    if (CLoggingUser* logger = Logger()) {
      logger->LogApiCall(name_, recorded_handle_, Number(position));
    }
  }

  Result BadHandle() const {
    if (bad_handle_position_ != Position::Entry) Record(bad_handle_position_);
    return ErrInvalidHandle;
  }

  ProcessState& process_ = ProcessState::Get();
  const char* name_;
  std::uint32_t handle_;
  std::uint32_t recorded_handle_;
  Position bad_handle_position_ = Position::Entry;  ///< Entry: it gets no record of its own.
  bool attaches_ = true;
  bool entered_ = false;
};

/// Stores a value through an application's pointer.
template <class Value>
Result Give(Value* out, std::type_identity_t<Value> value) {
  if (!out) return ErrInvalidParameter;
  *out = value;
  return CanOk;
}

/// The longest time-out, in ms. -1 stands for none.
inline constexpr std::int32_t kMaxTimeout = 65'535;

constexpr bool IsTimeout(std::int32_t ms) { return ms >= -1 && ms <= kMaxTimeout; }

/// Blocks for up to half a second for a net whose device is still starting.
inline bool AwaitNetReady(const cIFC& ifc) {
  return WaitUntil([&] { return ifc.NetState().NetReady == 1; }, 500ms);
}

}  // namespace norvalib
