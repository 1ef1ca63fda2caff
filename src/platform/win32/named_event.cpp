#include "platform/named_event.hpp"

#include <array>

#include "platform/win32/windows.hpp"

namespace norvalib {

NamedEvent NamedEvent::Create(const std::string& name, ResetMode mode) {
  const NamedEvent event(OwnHandle(
      CreateEventA(SharedSecurityAttributes(), mode == ResetMode::Manual, FALSE, name.c_str())));
  // Creating asks for full access, which an ordinary user lacks to an event that exists.
  return event ? event : Open(name);
}

NamedEvent NamedEvent::Open(const std::string& name) {
  return NamedEvent(OwnHandle(OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name.c_str())));
}

NamedEvent NamedEvent::Unnamed(ResetMode mode) {
  return NamedEvent(OwnHandle(CreateEventA(nullptr, mode == ResetMode::Manual, FALSE, nullptr)));
}

void NamedEvent::Set() const {
  if (object_) SetEvent(object_.get());
}

void NamedEvent::Reset() const {
  if (object_) ResetEvent(object_.get());
}

bool NamedEvent::Wait(Millis limit) const { return WaitAny({this}, limit).has_value(); }

std::optional<std::size_t> NamedEvent::WaitAny(std::initializer_list<const NamedEvent*> events,
                                               Millis limit) {
  std::array<HANDLE, MAXIMUM_WAIT_OBJECTS> handles;
  std::array<std::size_t, MAXIMUM_WAIT_OBJECTS> positions;
  DWORD count = 0;
  for (std::size_t i = 0; i < std::min(events.size(), handles.size()); ++i) {
    if (!*events.begin()[i]) continue;
    handles[count] = events.begin()[i]->NativeHandle();
    positions[count++] = i;
  }

  const DWORD result =
      count ? WaitForMultipleObjects(count, handles.data(), FALSE, ToTimeout(limit)) : WAIT_FAILED;
  if (result - WAIT_OBJECT_0 < count) return positions[result - WAIT_OBJECT_0];
  if (result == WAIT_FAILED) SleepFor(limit);
  return std::nullopt;
}

}  // namespace norvalib
