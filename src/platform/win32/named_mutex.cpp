#include "platform/named_mutex.hpp"

#include "platform/win32/windows.hpp"

namespace norvalib {

NamedMutex NamedMutex::Create(const std::string& name) {
  const NamedMutex mutex(OwnHandle(CreateMutexA(SharedSecurityAttributes(), FALSE, name.c_str())));
  // Creating asks for full access, which an ordinary user lacks to a mutex that exists.
  return mutex ? mutex : Open(name);
}

NamedMutex NamedMutex::Open(const std::string& name) {
  return NamedMutex(OwnHandle(OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str())));
}

bool NamedMutex::Lock(Millis limit) const {
  if (!object_) return false;
  const DWORD result = WaitForSingleObject(object_.get(), ToTimeout(limit));
  return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

void NamedMutex::Unlock() const {
  if (object_) ReleaseMutex(object_.get());
}

}  // namespace norvalib
