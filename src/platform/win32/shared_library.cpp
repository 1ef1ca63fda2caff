#include "platform/shared_library.hpp"

#include "platform/win32/windows.hpp"

namespace norvalib {

SharedLibrary SharedLibrary::Load(const std::string& name) {
  SharedLibrary library;
  if (const HMODULE module = LoadLibraryA(name.c_str())) library.module_.reset(module, FreeLibrary);
  return library;
}

SharedLibrary::Address SharedLibrary::FindAddress(const char* name) const {
  if (!module_) return nullptr;
  return reinterpret_cast<Address>(GetProcAddress(static_cast<HMODULE>(module_.get()), name));
}

}  // namespace norvalib
