#include "platform/win32/device_list.hpp"

#include <bit>
#include <memory>
#include <new>

#include "platform/win32/windows.hpp"

#include <setupapi.h>

namespace norvalib {
namespace {

std::shared_ptr<void> PresentDevices(const GUID* interface_class, const char* enumerator,
                                     DWORD flags) {
  const HDEVINFO list =
      SetupDiGetClassDevsA(interface_class, enumerator, nullptr, DIGCF_PRESENT | flags);
  if (list == INVALID_HANDLE_VALUE) return nullptr;
  return {list, SetupDiDestroyDeviceInfoList};
}

InterfaceSearch PathOf(HDEVINFO list, SP_DEVICE_INTERFACE_DATA& found, std::string& path) {
  DWORD size = 0;
  SetupDiGetDeviceInterfaceDetailA(list, &found, nullptr, 0, &size, nullptr);
  if (size == 0) return InterfaceSearch::NoDevice;
  const std::unique_ptr<char[]> storage(
      new (std::nothrow) char[size + sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)]());
  if (!storage) return InterfaceSearch::NoMemory;
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.get());
  detail->cbSize = sizeof *detail;
  if (!SetupDiGetDeviceInterfaceDetailA(list, &found, detail, size, nullptr, nullptr)) {
    return InterfaceSearch::NoRecord;
  }
  path = &storage[offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath)];
  return InterfaceSearch::Found;
}

void ChangeState(HDEVINFO list, SP_DEVINFO_DATA& device, DWORD change) {
  SP_PROPCHANGE_PARAMS request{
      {sizeof(SP_CLASSINSTALL_HEADER), DIF_PROPERTYCHANGE}, change, DICS_FLAG_GLOBAL, 0};
  if (SetupDiSetClassInstallParamsA(list, &device, &request.ClassInstallHeader, sizeof request)) {
    SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, list, &device);
  }
}

bool RestartMatching(HDEVINFO list, const std::string& part_of_id) {
  constexpr DWORD kMaxIdLength = 256;
  bool found = false;
  SP_DEVINFO_DATA device{.cbSize = sizeof device};
  for (DWORD i = 0; SetupDiEnumDeviceInfo(list, i, &device); ++i) {
    char id[kMaxIdLength + 1]{};
    SetupDiGetDeviceInstanceIdA(list, &device, id, kMaxIdLength, nullptr);
    if (std::string_view(id).find(part_of_id) == std::string_view::npos) continue;
    ChangeState(list, device, DICS_DISABLE);
    ChangeState(list, device, DICS_ENABLE);
    found = true;
  }
  return found;
}

}  // namespace

std::vector<std::string> ListUsbHardwareIds() {
  constexpr DWORD kMaxSize = 1024;
  const auto list = PresentDevices(nullptr, "USB", DIGCF_ALLCLASSES);
  std::vector<std::string> ids;
  SP_DEVINFO_DATA device{.cbSize = sizeof device};
  for (DWORD i = 0; list && SetupDiEnumDeviceInfo(list.get(), i, &device); ++i) {
    char id[kMaxSize + 1]{};
    if (SetupDiGetDeviceRegistryPropertyA(list.get(), &device, SPDRP_HARDWAREID, nullptr,
                                          reinterpret_cast<BYTE*>(id), kMaxSize, nullptr)) {
      ids.emplace_back(id);
    }
  }
  return ids;
}

std::vector<std::string> ListInterfacePaths(const Guid& interface_class) {
  const auto guid = std::bit_cast<GUID>(interface_class);
  const auto list = PresentDevices(&guid, nullptr, DIGCF_DEVICEINTERFACE);
  std::vector<std::string> paths;
  SP_DEVICE_INTERFACE_DATA found{.cbSize = sizeof found};
  for (DWORD i = 0; list && SetupDiEnumDeviceInterfaces(list.get(), nullptr, &guid, i, &found);
       ++i) {
    if (std::string path; PathOf(list.get(), found, path) == InterfaceSearch::Found) {
      paths.push_back(std::move(path));
    }
  }
  return paths;
}

InterfaceSearch FindFirstInterfacePath(const Guid& interface_class, std::string& path) {
  const auto guid = std::bit_cast<GUID>(interface_class);
  const auto list = PresentDevices(&guid, nullptr, DIGCF_DEVICEINTERFACE);
  SP_DEVICE_INTERFACE_DATA found{.cbSize = sizeof found};
  if (!list || !SetupDiEnumDeviceInterfaces(list.get(), nullptr, &guid, 0, &found)) {
    return InterfaceSearch::NoDevice;
  }
  return PathOf(list.get(), found, path);
}

bool RestartDeviceAt(const std::string& interface_path) {
  const HDEVINFO list = SetupDiCreateDeviceInfoList(nullptr, nullptr);
  if (list == INVALID_HANDLE_VALUE) return false;
  const std::shared_ptr<void> owner(list, SetupDiDestroyDeviceInfoList);
  return SetupDiOpenDeviceInterfaceA(list, interface_path.c_str(), 0, nullptr) &&
         RestartMatching(list, "");
}

bool RestartUsbClassDevices(const std::string& part_of_id) {
  constexpr GUID kUsbSetupClass = {
      0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
  const auto list = PresentDevices(&kUsbSetupClass, nullptr, 0);
  return list && RestartMatching(list.get(), part_of_id);
}

}  // namespace norvalib
