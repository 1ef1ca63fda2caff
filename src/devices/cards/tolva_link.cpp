#include "devices/cards/tolva_link.hpp"

#include "base/driver_instances.hpp"
#include "platform/registry.hpp"

namespace norvalib::tolva {
namespace {

// The ports, from the card's base.
constexpr std::uint16_t kDataPort = 0;
constexpr std::uint16_t kStatusPort = 1;
constexpr std::uint16_t kControlPort = 4;

constexpr std::uint8_t kByteWaits = 0x01;
constexpr std::uint8_t kCardBusy = 0x02;
constexpr std::uint8_t kHoldInReset = 0x84;
constexpr std::uint8_t kRun = 0x08;

constexpr Millis kResetPause = 200ms;
constexpr Millis kBootPause = 400ms;

class DriverLink final : public Link {
 public:
  static constexpr char kPath[] = "\\\\.\\PAVRIN";

  DriverLink(Hardware& machine, std::unique_ptr<Driver> driver)
      : machine_(machine), driver_(std::move(driver)) {}

  Greeting Reset(Millis limit) override {
    WriteControlPort(kHoldInReset);
    machine_.Pause(kResetPause);
    const bool released = WriteControlPort(kRun);
    machine_.Pause(kBootPause);
    if (!released) return Greeting::Silent;

    const Deadline deadline(limit);
    std::optional<TolvaBlock> block;
    Spin(kGreetingPolls, [&] { return (block = Poll()) || deadline.Passed(); });
    return block && IsResetAnswer(*block) ? Greeting::Correct : Greeting::Wrong;
  }

  bool Write(const TolvaBlock& block) override {
    std::array<std::uint8_t, kWriteInputSize> input{};
    std::ranges::copy(block, input.begin() + kWordSize);
    return driver_->Control(TolvaIoctlWriteBlock, input, {}) == block.size();
  }

  std::optional<TolvaBlock> Poll() override {
    TolvaBlock block{};
    if (driver_->Control(TolvaIoctlReadBlock, ControlWords(0), block) < block.size()) return {};
    return block;
  }

  std::optional<TolvaBlock> Read() override {
    std::optional<TolvaBlock> block;
    Spin(kPollsPerRead, [&] { return (block = Poll()).has_value(); });
    return block;
  }

 private:
  static constexpr std::uint32_t TolvaIoctlReadBlock = 0x9C406404;
  static constexpr std::uint32_t TolvaIoctlWritePort = 0x9C40A440;
  static constexpr std::uint32_t TolvaIoctlWriteBlock = 0x9C40A444;
  static constexpr std::size_t kWriteInputSize = 32;
  static constexpr std::uint32_t kPollsPerRead = 200;
  static constexpr std::uint32_t kGreetingPolls = 200'000;

  bool WriteControlPort(std::uint8_t value) {
    return driver_->Control(TolvaIoctlWritePort, ControlWords(kControlPort, value), {}).has_value();
  }

  Hardware& machine_;
  const std::unique_ptr<Driver> driver_;
};

class PortLink final : public Link {
 public:
  PortLink(Hardware& machine, std::uint16_t base) : machine_(machine), base_(base) {}

  Greeting Reset(Millis) override {
    for (const std::uint8_t value : {kRun, kHoldInReset}) {
      machine_.WritePort(base_ + kControlPort, value);
      machine_.Pause(kResetPause);
    }
    machine_.WritePort(base_ + kControlPort, kRun);
    machine_.Pause(kBootPause);
    const auto block = Read();
    return block && IsResetAnswer(*block) ? Greeting::Correct : Greeting::Silent;
  }

  bool Write(const TolvaBlock& block) override {
    if (Shows(kCardBusy)) return false;
    for (const std::uint8_t byte : block) machine_.WritePort(base_ + kDataPort, byte);
    return true;
  }

  bool RefusesBeforeWriting() const override { return true; }

  std::optional<TolvaBlock> Poll() override { return Shows(kByteWaits) ? Read() : std::nullopt; }

  std::optional<TolvaBlock> Read() override {
    TolvaBlock block{};
    for (std::uint8_t& byte : block) {
      if (!Spin(kPollsPerByte, [&] { return Shows(kByteWaits); })) return std::nullopt;
      byte = machine_.ReadPort(base_ + kDataPort);
    }
    if (block[0] == kFloatingBus) return std::nullopt;
    return block;
  }

  std::optional<std::uint16_t> PortBase() const override { return base_; }

 private:
  static constexpr std::uint32_t kPollsPerByte = 20'000;

  bool Shows(std::uint8_t status) { return machine_.ReadPort(base_ + kStatusPort) & status; }

  Hardware& machine_;
  const std::uint16_t base_;
};

constexpr char kCardName[] = "VMK_CORP-CAN_CARD";
constexpr std::array kCardVariants = {"C38F", "DE9A", "77F7", "FE1A", "5720", "1320"};
constexpr std::size_t kPortBaseInAllocation = 20;

bool NamesCard(const std::string& text) { return text.find(kCardName) != std::string::npos; }

/// 0 when there is none.
std::uint16_t FindPortBase(const std::vector<ConfiguredDevice>& devices) {
  for (const ConfiguredDevice& device : devices) {
    const auto matches = [&](const char* variant) {
      return device.hardware_key == Format("PCMCIA\\%s-%s\\0", kCardName, variant);
    };
    if (std::ranges::any_of(kCardVariants, matches) &&
        device.allocation.size() >= kPortBaseInAllocation + sizeof(std::uint16_t)) {
      return LoadLittle<std::uint16_t>(device.allocation, kPortBaseInAllocation);
    }
  }
  return 0;
}

bool HasSubkeyForCard(const RegKey& key) {
  for (std::uint32_t i = 0; const auto name = key.EnumKey(i); ++i) {
    if (NamesCard(*name)) return true;
  }
  return false;
}

Result FindCardOnNt() {
  const auto instances = DriverInstances({"PAVRIN"});
  if (!instances) return ErrDriverNotLoadable;
  return std::ranges::any_of(*instances, NamesCard) ? CanOk : ErrDeviceNotReady;
}

Result FindCardOnWindows9x(Hardware& machine) {
  const RegKey known = RegKey::Open("Enum\\PCMCIA");
  if (known && !HasSubkeyForCard(known)) return ErrDriverNotLoadable;
  const auto devices = machine.ConfigManagerDevices();
  if (!devices) return ErrGeneral;
  return std::ranges::any_of(*devices, NamesCard, &ConfiguredDevice::hardware_key)
             ? CanOk
             : ErrDeviceNotReady;
}

}  // namespace

std::unique_ptr<Link> OpenLink(Hardware& machine) {
  if (machine.OsVersion().is_nt) {
    auto driver = machine.OpenDriver(DriverLink::kPath, Sharing::Shared);
    return driver ? std::make_unique<DriverLink>(machine, std::move(driver)) : nullptr;
  }
  const auto devices = machine.ConfigManagerDevices();
  const std::uint16_t base = devices ? FindPortBase(*devices) : 0;
  return base != 0 ? std::make_unique<PortLink>(machine, base) : nullptr;
}

Result FindCard(Hardware& machine) {
  constexpr std::uint32_t kFirstSupportedNt = 5;
  const OsVersionInfo system = machine.OsVersion();
  if (!system.is_nt) return FindCardOnWindows9x(machine);
  return system.major >= kFirstSupportedNt ? FindCardOnNt() : ErrGeneral;
}

}  // namespace norvalib::tolva
