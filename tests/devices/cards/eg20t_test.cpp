/*
 * Tests the EG20T device class against a simulated card, from failed opens to the timestamps of
 * frames. One fixture starts the service with the card's usual devices; the other builds the
 * device itself and keeps a pointer to it, so that a test can call OpenDriver directly. Tests of
 * that second fixture call Start themselves, after any fault that the start is to meet has been
 * set.
 */
#include "base/process_clock.hpp"
#include "card_checks.hpp"
#include "devices/cards/eg20t_device.hpp"
#include "sim/cards/simulated_eg20t.hpp"

namespace norvalib::test {
namespace {

using Eg20t = CardTest<SimulatedEg20t>;

TEST_F(Eg20t, ReleasesItsDriversAfterAFailedStartAndAnEarlyCloseAndServesItsPins) {
  card.refuses_start = true;
  EXPECT_NE(TryOpen(123), CanOk);
  EXPECT_EQ(card.open_drivers, 0);
  card.refuses_start = false;

  Handle handle(123);
  InstructionBlock read = {0, 0x1F}, write = {1, 0x3, 5};
  EXPECT_EQ(canInstruction(handle, read.data()), CanOk);
  EXPECT_EQ(read[3], 1);
  EXPECT_EQ(canInstruction(handle, write.data()), CanOk);
  EXPECT_EQ(card.written_pins, 0x3001);
  // Closed by hand, before the end of the scope, so that the count of open drivers can be checked.
  handle.Close();
  EXPECT_EQ(card.open_drivers, 0);
}

/// Whose receive thread reads from the start.
class Eg20tDevice : public ServiceTest {
 protected:
  void SetUp() override { card.Install(*this); }

  void Start() {
    StartServiceWith([this](DeviceContext& context, DeviceId index) -> std::unique_ptr<cHWC> {
      if (index != 41) return nullptr;
      auto made = std::make_unique<CCanIntelEGT20T>(context, index, 0ms);
      device = made.get();
      return made;
    });
  }

  SimulatedEg20t card;
  // Owned by the service, not by the fixture; null until Start has run the factory for index 41.
  CCanIntelEGT20T* device = nullptr;
};

TEST_F(Eg20tDevice, TellsWhyItsInterfacesCannotBeHad) {
  hardware.SetInterfaceSearch(card.kCanInterface, InterfaceSearch::NoRecord);
  Start();
  EXPECT_EQ(Shared().OfNet(123).NetAvailable, 0);
  EXPECT_NE(TryOpen(123), CanOk);

  const struct {
    Guid interface_class;
    InterfaceSearch outcome;
    Result result;
  } cases[] = {{card.kCanInterface, InterfaceSearch::NoRecord, ErrDllFunctionMissing},
               {card.kCanInterface, InterfaceSearch::NoMemory, ErrGeneral},
               {card.kCanInterface, InterfaceSearch::NoDevice, ErrDeviceNotReady},
               {card.kIoInterface, InterfaceSearch::NoRecord, ErrDllFunctionMissing},
               {card.kIoInterface, InterfaceSearch::NoMemory, ErrGeneral},
               {card.kIoInterface, InterfaceSearch::Found, CanOk}};
  hardware.SetInterfaceSearch(card.kCanInterface, InterfaceSearch::Found);
  for (const auto& [interface_class, outcome, result] : cases) {
    hardware.SetInterfaceSearch(interface_class, outcome);
    EXPECT_EQ(device->OpenDriver(), result);
    // Each row thus meets one fault alone; the last finds both interfaces, and the net becomes
    // available.
    hardware.SetInterfaceSearch(interface_class, InterfaceSearch::Found);
  }
  EXPECT_EQ(Shared().OfNet(123).NetAvailable, 1);
  EXPECT_EQ(TryOpen(123), CanOk);
}

TEST_F(Eg20tDevice, RunsAtEachRateOfItsTableAndRefusesTheOthers) {
  Start();
  const Handle handle(123, {.baud = std::nullopt});
  const std::pair<std::int32_t, std::uint32_t> rates[] = {
      {0, 1'000'000}, {1, 800'000}, {2, 500'000}, {3, 250'000},
      {4, 125'000},   {6, 50'000},  {7, 20'000}};
  for (const auto& [index, rate] : rates) {
    EXPECT_EQ(canSetBaudrate(handle, index), CanOk) << index;
    EXPECT_EQ(card.BitRate(), rate) << index;
  }
  // 5 is a gap inside the table and 8 lies past its end. 0x100 has a low byte of 0, so an index
  // cut to a byte would pass as 1 Mbit/s.
  for (const std::int32_t index : {5, 8, 0x100}) {
    const int written = card.settings_written;
    EXPECT_EQ(canSetBaudrate(handle, index), ErrInvalidParameter) << index;
    EXPECT_EQ(card.settings_written, written) << index;
  }
  EXPECT_EQ(card.BitRate(), 20'000);
}

TEST_F(Eg20tDevice, EchoesOnlyWhatItsControllerTakesAndStampsFramesWithTheHostsTime) {
  Start();
  const Handle handle(123, {.mode = CanModeEcho});
  card.refuses_frames = true;
  handle.Write(Standard(1));
  // One read of the status shows that the refused frame has been dealt with; lifting the refusal
  // sooner could let that frame through.
  EXPECT_TRUE(Eventually([&] { return card.status_reads == 1; }));
  card.refuses_frames = false;

  const std::uint64_t first = ProcessTime();
  card.Inject(FrameList{Extended(3, {1, 2})});
  handle.Write(Remote(Standard(2)));
  const FrameList frames = handle.Read(2);
  // The echo and the received frame may come in either order.
  EXPECT_THAT(frames,
              ::testing::UnorderedElementsAre(Echo(Remote(Standard(2))), Extended(3, {1, 2})));
  for (const CanMessage& frame : frames) {
    EXPECT_GE(frame.timestamp, first);
    EXPECT_LE(frame.timestamp, ProcessTime());
    EXPECT_EQ(frame.flags, 0);
  }
  EXPECT_TRUE(SameFrames(card.Sent(), FrameList{Remote(Standard(2))}));
  EXPECT_THAT(handle.Drain(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace norvalib::test
