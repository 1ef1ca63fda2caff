/*
 * Writes the machine's description to a text file as lines of a name, a semicolon and a value.
 */
#include "logging/system_log.hpp"

#include "platform/machine_info.hpp"

namespace norvalib {

void WriteSystemInfo(TextWriter& file) {
  const auto machine = QueryMachineInfo();
  // Without the machine's data nothing is written, not even the API and driver versions, which
  // come from elsewhere.
  if (!machine) return;
  const auto write = [&](const std::string& name, const std::optional<std::string>& value) {
    // An empty optional leaves out the whole line, name included.
    if (value) file.Write(name + ';' + *value + '\n');
  };
  write("BIOS-Version", machine->bios);
  write("Processor", machine->processor);
  write("CPU MHz", machine->processor_megahertz);
  write("Physical Memory", machine->memory_bytes);
  write("Windows Version", machine->system_name);
  write("Service Pack", machine->service_pack);
  write("Build Version", machine->system_version);
  write("Machine Name", machine->machine_name);
  write("API-Version", GetDllVersion().Text());
  if (const auto driver = QueryDriverVersion("VMKUSB32.SYS"))
    write("DRAVUS-Driver", driver->Text());
}

}  // namespace norvalib
