#include "api/net_names.hpp"

#include "base/settings.hpp"
#include "base/text.hpp"

namespace norvalib {
namespace {

/// `count` nets from `first` on. With a `number` they are numbered from it, in two digits.
struct NamedNets {
  Net first;
  Net count;
  const char* name;
  std::uint32_t number = 0;
};

constexpr NamedNets kNames[] = {
    {0, 12, "Tervalon", 1},
    {15, 2, "TOLVA", 1},
    {18, 2, "TOLVA", 3},
    {21, 2, "DRAVUS", 1},
    {24, 2, "DRAVUS", 3},
    {27, 15, "VDEV", 1},
    {42, 2, "PC104CAN", 1},
    {45, 2, "PC104CAN", 3},
    {48, 1, "CANCARDXLCH0"},
    {49, 1, "CANCARDXLCH1"},
    {54, 1, "CANCASEXLCH0"},
    {55, 1, "CANCASEXLCH1"},
    {57, 1, "PCAN-USB"},
    {60, 1, "IXXAT-PCI"},
    {63, 1, "IXXAT-USB"},
    {66, 2, "KVASARUSBCAN", 1},
    {72, 4, "OBRADRAVUS", 1},
    {84, 1, "IFAKCANUSBCH1"},
    {87, 1, "IFAKCANPCICH1"},
    {90, 2, "DRAVUS 2.0 CH", 1},
    {96, 2, "DRAVUS VH CH", 1},
    {102, 1, "Brevium"},
    {104, 1, "Brevium KLine"},
    {105, 2, "Viremo(1) CH", 1},
    {108, 2, "Viremo(2) CH", 1},
    {111, 2, "Viremo(3) CH", 1},
    {114, 2, "Viremo(4) CH", 1},
    {117, 3, "CAN/K-Line(1) CH", 1},
    {120, 3, "CAN/K-Line(2) CH", 1},
    {123, 1, "eVQ CH", 1},
    {126, 3, "EDL CH", 1},
    {129, 2, "DGTech DPA5 CH", 1},
    {132, 1, "Aerilyn(1) CH", 1},
    {150, 2, "Diag4 ActiaM CH", 1},
    {153, 2, "Diag4 Atal CH", 1},
    {156, 4, "EDL V3 CH", 1},
    {165, 1, "WDX CH", 1},
    {180, 1, "TREMOX Harbo CH", 1},
};

struct KindOfNets {
  Net first, last;
  std::uint32_t kind;
};

constexpr KindOfNets kKinds[] = {{0, 14, 5},  {15, 16, 2}, {18, 19, 2},  {21, 22, 7},
                                 {24, 25, 7}, {27, 41, 7}, {42, 43, 31}, {45, 46, 31}};

constexpr Net kFirstJ2534Net = 168;
constexpr std::array<std::uint32_t, 6> kJ2534ChannelNumbers = {1, 2, 0, 3, 4, 0};
constexpr Net kJ2534NetCount = 2 * kJ2534ChannelNumbers.size();

std::string J2534ProductOf(const std::string& device_name) {
  constexpr std::size_t kMaxLength = 12;
  for (const std::string product : {"VCI", "TEB2", "TEKX", "TEK"}) {
    if (device_name.find(product) != std::string::npos) return "VMK-" + product;
  }
  return device_name.substr(0, kMaxLength);
}

std::string BuildJ2534ChannelName(const Section& section, Net net) {
  const std::size_t which = (net - kFirstJ2534Net) / kJ2534ChannelNumbers.size();
  const std::size_t channel = (net - kFirstJ2534Net) % kJ2534ChannelNumbers.size();
  std::string device_name = section.Nets.J2534DeviceName[which].Load();
  if (device_name.empty()) device_name = ReadJ2534DeviceName(which);
  if (device_name.empty()) return "";
  return J2534ProductOf(device_name) + Format(" CH%02u", kJ2534ChannelNumbers[channel]);
}

}  // namespace

std::string NetName(const Section& section, Net net) {
  if (net - kFirstJ2534Net < kJ2534NetCount) return BuildJ2534ChannelName(section, net);
  for (const auto& [first, count, name, number] : kNames) {
    if (net - first >= count) continue;
    return number == 0 ? name : Format("%s%02u", name, number + net - first);
  }
  return "Unknown";
}

std::uint32_t NetKind(Net net) {
  for (const auto& [first, last, kind] : kKinds) {
    if (net >= first && net <= last) return kind;
  }
  return 0;
}

}  // namespace norvalib
