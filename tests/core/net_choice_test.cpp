#include "core/scripted_test.hpp"
#include "support/child_process.hpp"

namespace norvalib::test {
namespace {

/// The net that an open has really got, or its failure; and the port selector.
using Place = std::pair<std::int32_t, std::uint32_t>;

Place PlaceOf(std::uint32_t handle) {
  Section& section = ServiceTest::Shared();
  const Net net = section.NetOfSlot(handle - HandleBase);
  return {net, section.OfNet(net).NetPortSelector};
}

Place Opens(Net net) {
  std::uint32_t handle = 0;
  if (const Result result = canOpen(net, 0, 0, 0, 0, "", "", "", &handle)) return {result, 0};
  const Place place = PlaceOf(handle);
  canClose(handle);
  return place;
}

std::vector<std::string> DeviceList() {
  std::uint32_t count = 0;
  EXPECT_EQ(canGetNumberOfConnectedDevices(&count), CanOk);
  std::vector<DeviceListEntry> entries(count + 1);
  EXPECT_EQ(canGetDeviceList(entries.data()), CanOk);
  std::vector<std::string> lines;
  for (const DeviceListEntry& entry : std::span(entries).first(count)) {
    lines.push_back(Format("%u '%s' %u %u", entry.net, entry.name, entry.status, entry.kind));
  }
  return lines;
}

class NetChoice : public ScriptedTest {
 protected:
  void SetUp() override {
    SetSetting("VirtualTervalon", 1);
    Start({21, 72, 90, 96, 105, 132, 168, 171, 177}, DeviceType::Usb);
  }

  /// Each absent device fails its probe with a code of its own: minus its first net.
  void SetAbsent(const std::set<Net>& absent) {
    for (const int net : {21, 72, 90, 96, 105, 132, 168}) {
      Device(net).Answer("CheckHardware", absent.contains(net) ? -net : CanOk);
    }
  }

  /// The ini files lie beside the program, so the role is played by a copy in the folder "app".
  static void RunCopy(const Role& role, const Arguments& arguments = {}) {
    const std::string copy = InstallFolder() + "app/" + FileNameOf(ExecutablePath());
    std::filesystem::create_directory("app");
    std::filesystem::copy_file(ExecutablePath(), copy);
    EXPECT_EQ(ChildProcess(role.Command(arguments, copy)).Wait(), 0);
  }
};

TEST_F(NetChoice, AnAbsentDeviceIsReplacedByTheFirstSubstituteThatIsThere) {
  const struct {
    std::set<Net> absent;
    Net asked;
    Place got;
  } cases[] = {
      {{}, 0, {27, 0}},
      {{}, 1, {28, 0}},
      {{}, 72, {72, 1}},
      {{}, 73, {72, 3}},
      {{}, 74, {72, 2}},
      {{}, 75, {72, 4}},
      {{72}, 72, {168, 0}},
      {{72}, 73, {169, 0}},
      {{72}, 74, {171, 0}},
      {{72}, 75, {172, 0}},
      {{72, 168}, 72, {-168, 0}},
      {{}, 105, {105, 0}},
      {{105}, 105, {132, 0}},
      {{105}, 106, {-105, 0}},
      {{105, 132}, 105, {-105, 0}},
      {{}, 22, {22, 0}},
      {{21}, 21, {96, 0}},
      {{21}, 22, {97, 0}},
      {{21, 96}, 22, {91, 0}},
      {{21, 96, 90}, 21, {72, 1}},
      {{21, 96, 90}, 22, {72, 3}},
      {{21, 96, 90, 72}, 22, {169, 0}},
      {{21, 96, 90, 72, 168}, 21, {-168, 0}},
  };
  for (const auto& [absent, asked, got] : cases) {
    SetAbsent(absent);
    EXPECT_EQ(Opens(asked), got) << asked << " without " << ::testing::PrintToString(absent);
  }
}

TEST_F(NetChoice, ASubstituteIsKeptToUntilItsLastClose) {
  const struct {
    std::set<Net> absent_at_first, absent_later;
    Place second, after_close;
  } cases[] = {{{21}, {}, {97, 0}, {22, 0}},
               {{21, 96}, {21}, {91, 0}, {97, 0}},
               {{21, 96, 90}, {21}, {73, 3}, {97, 0}}};
  for (const auto& [absent_at_first, absent_later, second, after_close] : cases) {
    SetAbsent(absent_at_first);
    Handle first(21);
    SetAbsent(absent_later);
    EXPECT_EQ(Opens(22), second);
    first.Close();
    EXPECT_EQ(Opens(22), after_close);
  }
}

TEST_F(NetChoice, FourPortsShareThreeNets) {
  Handle fourth(75);
  const Handle second(73), again(75), first(72);
  EXPECT_THAT((std::array{PlaceOf(fourth), PlaceOf(second), PlaceOf(again), PlaceOf(first)}),
              ElementsAre(Place(72, 4), Place(73, 3), Place(72, 4), Place(74, 1)));
  fourth.Close();
  EXPECT_EQ(TryOpen(74), ErrNoFreePort);
  first.Write(Standard(1));
  EXPECT_THAT(AwaitSent(1, 74), ElementsAre(Standard(1)));
}

/// Takes triples: the ini file's text, the net to ask for, and the net or failure to expect.
const Role kRedirected("redirected", [](const Arguments& cases) {
  for (std::size_t i = 0; i < cases.size(); i += 3) {
    std::string text = cases[i];
    std::ranges::replace(text, ',', '\n');
    MachineTest::PutFile("app/VMKRedirQZAPI.ini", text);
    EXPECT_EQ(Opens(std::stoi(cases[i + 1])).first, std::stoi(cases[i + 2])) << cases[i];
  }
});

TEST_F(NetChoice, TheRedirectionFileSwitchesSubstitutesOff) {
  SetAbsent({21, 105});
  RunCopy(kRedirected, {"[DRAVUS],DRAVUSVH=1", "21", "96",                                 //
                        "[DRAVUS],DRAVUSVH=0", "21", "90",                                 //
                        "[DRAVUS],DRAVUSVH=0,PELLARO=0", "21", "72",                       //
                        "[DRAVUS],DRAVUSVH=0,PELLARO=0,DRAVUS2x4=0", "21", "168",          //
                        "[DRAVUS],DRAVUSVH=0,PELLARO=0,DRAVUS2x4=0,J2534=0", "21", "-21",  //
                        "[VIREMO],AERILYN=0", "105", "-105"});
  std::filesystem::rename("app", "used");
  SetAbsent({72});
  RunCopy(kRedirected, {"[DRAVUS],J2534=0", "73", "169", "[DRAVUS2x4],J2534=0", "73", "-72"});
}

const Role kLister("lister", [](const Arguments&) {
  EXPECT_THAT(DeviceList(), ElementsAre("169 'VMK-TEKX CH02' 0 0", "177 'A rather lon CH03' 0 0"));
});

TEST_F(NetChoice, TheDeviceMapFileNamesTheJ2534Devices) {
  Shared().OfNet(169).NetProbeOnDemand = Shared().OfNet(177).NetProbeOnDemand = 1;
  PutFile("app/VMKDeviceMap.ini",
          "[DeviceInformation56]\r\nDeviceName=My TEKX box\r\n"
          "[DeviceInformation58]\r\nDeviceName=A rather long name\r\n");
  RunCopy(kLister);
  EXPECT_NE(Shared().Nets.J2534NamesPid, 0u);
}

TEST_F(NetChoice, TheListHoldsTheNetsThatHaveHardware) {
  EXPECT_THAT(DeviceList(), IsEmpty());
  for (const Net net : {11, 17, 43, 144}) Shared().OfNet(net).NetAvailable = 1;
  for (const Net net : {19, 159, 174}) Shared().OfNet(net).NetPresent = 1;
  for (const Net net : {22, 72, 73, 90, 168}) Shared().OfNet(net).NetProbeOnDemand = 1;
  Shared().InfoOfNet(11).NetStatusWord = Shared().InfoOfNet(17).NetStatusWord = 4;
  RegKey::Create(kProductKey).SetString("VCI_J2534_1", "Some VCI");
  SetAbsent({90});
  EXPECT_THAT(DeviceList(),
              ::testing::ElementsAreArray(
                  {"11 'Tervalon12' 5 5", "17 'Unknown' 0 0", "19 'TOLVA04' 0 2",
                   "22 'DRAVUS02' 0 7", "43 'PC104CAN02' 1 31", "72 'OBRADRAVUS01' 0 0",
                   "73 'OBRADRAVUS02' 0 0", "74 'OBRADRAVUS03' 0 0", "75 'OBRADRAVUS04' 0 0",
                   "159 'EDL V3 CH04' 0 0", "168 'VMK-VCI CH01' 0 0", "174 '' 0 0"}));
}

}  // namespace
}  // namespace norvalib::test
