#include "platform/module.hpp"

#include <dlfcn.h>
#include <link.h>

#include <filesystem>

#include "platform/process.hpp"

namespace norvalib {

Version GetDllVersion() { return {NORVALIB_VERSION_WORDS}; }

std::string OwnModulePath() {
  Dl_info info{};
  void* found = nullptr;
  dladdr1(reinterpret_cast<void*>(&OwnModulePath), &info, &found, RTLD_DL_LINKMAP);
  const auto* module = static_cast<const link_map*>(found);
  if (!module || *module->l_name == '\0') return ExecutablePath();
  std::error_code ignored;
  return std::filesystem::absolute(module->l_name, ignored).string();
}

// The library is linked so that it is never unloaded.
void PinOwnModule() {}

}  // namespace norvalib
