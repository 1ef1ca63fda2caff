#include "platform/shared_library.hpp"

#include <dlfcn.h>
#include <strings.h>

#include <vector>

#include "platform/file.hpp"
#include "platform/linux/descriptor.hpp"
#include "platform/module.hpp"
#include "platform/process.hpp"

namespace norvalib {
namespace {

std::string LinuxFileName(std::string name) {
  const auto dot = name.rfind('.');
  if (dot != std::string::npos && strcasecmp(name.c_str() + dot, ".dll") == 0) name.erase(dot);
  return "lib" + name + ".so";
}

std::vector<std::string> FoldersToSearch(const std::string& name) {
  if (!FolderOf(name).empty()) return {NativePath(FolderOf(name))};
  return {FolderOf(ExecutablePath()), FolderOf(OwnModulePath()), ""};
}

}  // namespace

SharedLibrary SharedLibrary::Load(const std::string& name) {
  SharedLibrary library;
  const std::string file = LinuxFileName(FileNameOf(name));
  for (const std::string& folder : FoldersToSearch(name)) {
    if (void* module = dlopen((folder + file).c_str(), RTLD_NOW | RTLD_LOCAL)) {
      library.module_.reset(module, dlclose);
      break;
    }
  }
  return library;
}

SharedLibrary::Address SharedLibrary::FindAddress(const char* name) const {
  return module_ ? reinterpret_cast<Address>(dlsym(module_.get(), name)) : nullptr;
}

}  // namespace norvalib
