#pragma once

#include "sim/adapters/scripted_bus.hpp"
#include "support/service_test.hpp"

namespace norvalib::test {

/// The first net of each device.
enum AdapterNet : Net {
  kVector = 48,
  kPeak = 57,
  kIxxatCard = 60,
  kIxxatUsb = 63,
  kKvaser = 66,
  kIfakUsb = 84,
  kIfakPci = 87,
  kBrevium = 102,
  kEdl = 126,
  kDpa5 = 129,
  kActia = 150,
  kAtal = 153,
  kEdlV3 = 156,
  kEdlV3Fourth = 159,
  kPlug = 165,
  kJ2534 = 168,
  kCanView = 180,
};

inline constexpr HandleOptions kNoBitRate = {.baud = std::nullopt};
inline constexpr HandleOptions kWithEchoes = {.mode = CanModeEcho};

/// Makes these the devices that the kernel driver serves.
void ListInstances(MachineTest& test, const std::string& driver,
                   const std::vector<std::string>& instances);

/// Gives the machine what it takes for that device to be found, apart from its library.
void MakePresent(ServiceTest& test, DeviceId device);

class AdapterTest : public ServiceTest {
 protected:
  using Texts = ScriptedBus::Texts;

  /// Starts the service with the devices of these nets, which are present.
  void Start(std::initializer_list<Net> nets);

  /// With only that device, present or not.
  void StartAlone(Net net);

  /// What the net's device makes of its library at service start.
  Result DriverResult(Net net) const { return devices_.at(DeviceOf(net))->OpenDriver(); }

  /// Starts the service with each of the devices in turn, and compares the results.
  struct Refusal {
    Net net;
    Result driver, open;
  };
  void ExpectRefusals(std::initializer_list<Refusal> refusals);

  /// The result, the high word and the low word.
  using Serial = std::tuple<Result, std::uint32_t, std::uint32_t>;
  static Serial SerialOf(const Handle& handle);

  /// Reading them clears them.
  static std::uint32_t StatusBits(const Handle& handle);

  [[nodiscard]] bool AwaitCalls(const std::string& start, std::size_t count = 1);
  [[nodiscard]] bool AwaitSent(unsigned channel, std::size_t count);

  /// A frame each way.
  void ExpectTraffic(const Handle& handle, unsigned channel = 0);

  ScriptedBus bus;

 private:
  void StartOnly(const std::set<DeviceId>& devices);

  std::map<DeviceId, cHWC*> devices_;
};

/// For a table whose rows have a `name`.
inline constexpr auto kRowName = [](const auto& row) { return std::string(row.param.name); };

}  // namespace norvalib::test
