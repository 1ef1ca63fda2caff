#include "platform/module.hpp"

#include <vector>

#include "platform/win32/module_file.hpp"

namespace norvalib {
namespace {

HMODULE OwnModule(DWORD flags) {
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | flags,
                     reinterpret_cast<LPCSTR>(&OwnModule), &module);
  return module;
}

}  // namespace

std::string ModulePath(HMODULE module) {
  char path[MAX_PATH + 1]{};
  GetModuleFileNameA(module, path, MAX_PATH);
  return path;
}

std::optional<Version> ReadProductVersion(const std::string& path) {
  std::vector<BYTE> resource(GetFileVersionInfoSizeA(path.c_str(), nullptr));
  void* root = nullptr;
  UINT size = 0;
  if (resource.empty() || !GetFileVersionInfoA(path.c_str(), 0, resource.size(), resource.data()) ||
      !VerQueryValueA(resource.data(), "\\", &root, &size) || size < sizeof(VS_FIXEDFILEINFO)) {
    return std::nullopt;
  }
  const auto& info = *static_cast<const VS_FIXEDFILEINFO*>(root);
  return Version{HIWORD(info.dwProductVersionMS), LOWORD(info.dwProductVersionMS),
                 HIWORD(info.dwProductVersionLS), LOWORD(info.dwProductVersionLS)};
}

Version GetDllVersion() {
  // The file cannot be read when its path has no spelling in the ANSI code page.
  static const Version version =
      ReadProductVersion(OwnModulePath()).value_or(Version{NORVALIB_VERSION_WORDS});
  return version;
}

std::string OwnModulePath() {
  return ModulePath(OwnModule(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT));
}

void PinOwnModule() { OwnModule(GET_MODULE_HANDLE_EX_FLAG_PIN); }

}  // namespace norvalib
