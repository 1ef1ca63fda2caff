#include "platform/machine_info.hpp"

#include "platform/encoding.hpp"
#include "platform/win32/module_file.hpp"

#include <wbemcli.h>

namespace norvalib {
namespace {

constexpr CLSID kAdministrativeLocator = {
    0xCB8555CC, 0x9128, 0x11D1, {0xAD, 0x9B, 0x00, 0xC0, 0x4F, 0xD8, 0xFD, 0xFF}};

struct Releaser {
  void operator()(IUnknown* object) const { object->Release(); }
};

template <class Interface>
using Com = std::unique_ptr<Interface, Releaser>;

auto Bstr(const std::wstring& text) {
  return std::unique_ptr<OLECHAR, decltype(&SysFreeString)>(SysAllocString(text.c_str()),
                                                            SysFreeString);
}

Com<IWbemServices> ConnectWmi() {
  // The security is the process's, and whoever has set it before has done as well.
  const HRESULT secured =
      CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT,
                           RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
  void* created = nullptr;
  if ((FAILED(secured) && secured != RPC_E_TOO_LATE) ||
      FAILED(CoCreateInstance(kAdministrativeLocator, nullptr,
                              CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IWbemLocator,
                              &created))) {
    return nullptr;
  }
  const Com<IWbemLocator> locator(static_cast<IWbemLocator*>(created));
  IWbemServices* services = nullptr;
  locator->ConnectServer(Bstr(L"root\\cimv2").get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                         &services);
  return Com<IWbemServices>(services);
}

/// The first object of the class.
Com<IWbemClassObject> QueryWmiClass(IWbemServices& services, const std::wstring& name) {
  IEnumWbemClassObject* found = nullptr;
  if (FAILED(services.ExecQuery(Bstr(L"WQL").get(), Bstr(L"Select * from " + name).get(),
                                WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, &found))) {
    return nullptr;
  }
  const Com<IEnumWbemClassObject> objects(found);
  IWbemClassObject* first = nullptr;
  ULONG count = 0;
  if (SUCCEEDED(objects->Reset()))
    objects->Next(static_cast<LONG>(WBEM_INFINITE), 1, &first, &count);
  return Com<IWbemClassObject>(first);
}

MachineInfo::Value GetWmiProperty(const Com<IWbemClassObject>& object, const wchar_t* name) {
  VARIANT value;
  VariantInit(&value);
  MachineInfo::Value text;
  if (object && SUCCEEDED(object->Get(name, 0, &value, nullptr, nullptr)) &&
      V_VT(&value) != VT_NULL && SUCCEEDED(VariantChangeType(&value, &value, 0, VT_BSTR))) {
    text = ToNarrow(ToUtf16({V_BSTR(&value), SysStringLen(V_BSTR(&value))}));
  }
  VariantClear(&value);
  return text;
}

std::optional<MachineInfo> AskWmi() {
  const auto services = ConnectWmi();
  if (!services) return std::nullopt;
  const auto system = QueryWmiClass(*services, L"Win32_OperatingSystem");
  const auto processor = QueryWmiClass(*services, L"Win32_Processor");
  const auto bios = QueryWmiClass(*services, L"Win32_BIOS");
  const auto computer = QueryWmiClass(*services, L"Win32_ComputerSystem");
  if (!computer) return std::nullopt;
  return MachineInfo{.bios = GetWmiProperty(bios, L"Caption"),
                     .processor = GetWmiProperty(processor, L"Name"),
                     .processor_megahertz = GetWmiProperty(processor, L"MaxClockSpeed"),
                     .memory_bytes = GetWmiProperty(computer, L"TotalPhysicalMemory"),
                     .system_name = GetWmiProperty(system, L"Caption"),
                     .service_pack = GetWmiProperty(system, L"CSDVersion"),
                     .system_version = GetWmiProperty(system, L"Version"),
                     .machine_name = GetWmiProperty(computer, L"Name")};
}

}  // namespace

std::optional<MachineInfo> QueryMachineInfo() {
  if (FAILED(CoInitialize(nullptr))) return std::nullopt;
  auto info = AskWmi();
  CoUninitialize();
  return info;
}

std::optional<Version> QueryDriverVersion(const std::string& file_name) {
  char folder[MAX_PATH + 1]{};
  GetSystemDirectoryA(folder, MAX_PATH);
  return ReadProductVersion(std::string(folder) + "\\Drivers\\" + file_name);
}

}  // namespace norvalib
