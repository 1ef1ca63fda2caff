#include "platform/hardware.hpp"

#include "platform/win32/config_manager.hpp"
#include "platform/win32/device_list.hpp"
#include "platform/win32/usb.hpp"
#include "platform/win32/windows.hpp"

namespace norvalib {
namespace {

class KernelDriver final : public Driver {
 public:
  explicit KernelDriver(std::shared_ptr<void> device) : device_(std::move(device)) {}

  std::optional<std::size_t> Control(std::uint32_t code, std::span<const std::uint8_t> input,
                                     std::span<std::uint8_t> output) override {
    DWORD returned = 0;
    if (!DeviceIoControl(device_.get(), code, const_cast<std::uint8_t*>(input.data()), input.size(),
                         output.data(), output.size(), &returned, nullptr)) {
      return std::nullopt;
    }
    return returned;
  }

  std::uint32_t EventToken(const NamedEvent& event) override {
    return reinterpret_cast<std::uintptr_t>(event.NativeHandle());
  }

 private:
  const std::shared_ptr<void> device_;
};

class MappedWindow final : public CardWindow {
 public:
  MappedWindow(std::uintptr_t address, std::size_t size) : address_(address), size_(size) {}

  std::uint16_t Read16(std::size_t offset) override { return Read<std::uint16_t>(offset); }
  std::uint32_t Read32(std::size_t offset) override { return Read<std::uint32_t>(offset); }
  void Write16(std::size_t offset, std::uint16_t value) override { Write(offset, value); }
  void Write32(std::size_t offset, std::uint32_t value) override { Write(offset, value); }

 private:
  template <class Word>
  volatile Word* At(std::size_t offset) const {
    if (offset >= size_ || size_ - offset < sizeof(Word)) return nullptr;
    return reinterpret_cast<volatile Word*>(address_ + offset);
  }

  template <class Word>
  Word Read(std::size_t offset) const {
    const volatile Word* word = At<Word>(offset);
    return word ? *word : static_cast<Word>(-1);
  }

  template <class Word>
  void Write(std::size_t offset, Word value) const {
    if (volatile Word* word = At<Word>(offset)) *word = value;
  }

  const std::uintptr_t address_;
  const std::size_t size_;
};

class WindowsHardware final : public Hardware {
 public:
  std::unique_ptr<Driver> OpenDriver(const std::string& path, Sharing sharing) override {
    const DWORD share = sharing == Sharing::Shared ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0;
    auto device = OwnHandle(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
    return device ? std::make_unique<KernelDriver>(std::move(device)) : nullptr;
  }

  std::unique_ptr<CardWindow> OpenWindow(std::uintptr_t address, std::size_t size) override {
    return address != 0 ? std::make_unique<MappedWindow>(address, size) : nullptr;
  }

  std::uint8_t ReadPort(std::uint16_t port) override {
    std::uint8_t value = 0xFF;
    if (!version_.is_nt) asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
    return value;
  }

  void WritePort(std::uint16_t port, std::uint8_t value) override {
    if (!version_.is_nt) asm volatile("outb %0, %1" : : "a"(value), "Nd"(port));
  }

  std::optional<std::vector<ConfiguredDevice>> ConfigManagerDevices() override {
    return version_.is_nt ? std::nullopt : ListConfiguredDevices();
  }

  std::vector<std::string> UsbHardwareIds() override { return ListUsbHardwareIds(); }

  std::vector<std::string> DeviceInterfacePaths(const Guid& interface_class) override {
    return ListInterfacePaths(interface_class);
  }

  InterfaceSearch FirstInterfacePath(const Guid& interface_class, std::string& path) override {
    return FindFirstInterfacePath(interface_class, path);
  }

  UsbStatus OpenUsbDevice(const std::string& path, std::unique_ptr<UsbDevice>& device) override {
    return OpenWinUsbDevice(path, device);
  }

  UsbStatus CycleUsbPort(const std::string& path) override {
    return RestartDeviceAt(path) ? UsbStatus::Ok : UsbStatus::Failed;
  }

  bool RestartUsbDevices(const std::string& part_of_id) override {
    return RestartUsbClassDevices(part_of_id);
  }

  std::vector<LocalAddress> LocalAddresses() override { return ListLocalAddresses(); }
  OsVersionInfo OsVersion() override { return version_; }
  void Pause(Millis duration) override { SleepFor(duration); }

 private:
  const OsVersionInfo version_ = QueryOsVersion();
};

}  // namespace

Hardware& RealHardware() {
  static auto* const hardware = new WindowsHardware;
  return *hardware;
}

}  // namespace norvalib
