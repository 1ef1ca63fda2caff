#include <cstring>

#include "base/object_names.hpp"
#include "faults/fault_run.hpp"
#include "support/child_process.hpp"
#include "support/service_test.hpp"

namespace norvalib::test {
namespace {

using Scribbling = ServiceTest;

/// Writes over the section as a hostile or broken program would.
class Scribbler {
 public:
  void Round() {
    SendCommand();
    for (int i = 0; i < 4; ++i) SpoilTables();
    const Net net = VirtualNet();
    Spoil(section_->TxRingArea[net]);
    Spoil(section_->TxRingArea[net].write);
    Spoil(section_->TxRingArea[net].read);
    NamedEvent::Open(TxEventName(net)).Set();
    Spoil(section_->RxRings.large_rings[Below(kFirstSmallSlot)].state);
    Spoil(section_->RxRings.small_rings[Below(8)].state);
  }

 private:
  std::uint32_t Below(std::size_t limit) { return random_() % limit; }
  Net VirtualNet() { return kFirstVirtualNet + Below(6); }
  Slot LowSlot() { return Below(16); }

  /// Mostly values that look right or nearly so, since those get past the first check.
  std::uint32_t Word() {
    switch (Below(6)) {
      case 0: return Below(4);
      case 1: return Below(600);
      case 2: return VirtualNet();
      case 3: return VirtualNet() | kNetOpenMark;
      case 4: return ~Below(4);
      default: return random_();
    }
  }

  template <class Region>
  void Spoil(Region& region) {
    auto* words = reinterpret_cast<volatile std::uint32_t*>(&region);
    constexpr std::size_t kWords = sizeof region / sizeof *words;
    for (std::size_t i = 0; i < std::min<std::size_t>(kWords, 200); ++i)
      words[Below(kWords)] = Word();
  }

  void SpoilTables() {
    switch (Below(5)) {
      case 0: return Spoil(section_->OfSlot(LowSlot()));
      case 1: return Spoil(section_->OfNet(VirtualNet()));
      case 2: return Spoil(section_->OfNet(Below(kNetCount)));
      case 3: return Spoil(section_->Handles.HandleNet[LowSlot()]);
      default: return Spoil(static_cast<HandleTable&>(section_->Handles));
    }
  }

  void SendCommand() {
    const Net net = Below(2) ? VirtualNet() : Below(kNetCount);
    CommandBlock& command = section_->Command;
    std::memset(&command, 'x', sizeof command);  // No text is terminated, and none is a path.
    Spoil(command.CmdBlock);
    Spoil(command.CmdArg1);
    Spoil(command.CmdArg2);
    Spoil(command.CmdPortSelector);
    command.CmdHandleSlot = Below(8) ? LowSlot() : Word();
    command.CmdNet = Below(8) ? net : Word();
    command.CmdCode = static_cast<CommandCode>(Below(4) ? Below(CmdFlush + 3) : +CmdOpen);
    section_->Handles.CommandAddressee = DeviceOf(net) + 1;
    NamedEvent::Open(DoorbellName(DeviceOf(net))).Set();
    done_.Wait(2ms);
  }

  const SectionView section_ = OpenGlobalMapping();
  const NamedEvent done_ = NamedEvent::Open(kCommandDoneEventName);
  std::mt19937 random_ = SeededRandom();
};

const Role kScribbler("scribbler", [](const Arguments&) {
  Scribbler scribbler;
  for (int round = 0; round < Rounds(kOnWindows ? 1'000 : 4'000, 50'000); ++round)
    scribbler.Round();
});

TEST_F(Scribbling, OverTheSectionLeavesTheServiceAliveAndWithinItsMemory) {
  SetSetting("LoggingActive", 1);
  SetSetting("LoggingTrigger", 7);
  StartServiceWith(MakeDevice);
  EXPECT_EQ(ChildProcess(kScribbler).Wait(kForever), 0);

  Shared().Handles.ServicePid = CurrentProcessId();
  EXPECT_EQ(canControlPIDs(), CanOk);
  CommandBlock probe{.CmdNet = 27, .CmdCode = CmdCheckHardware};
  EXPECT_EQ(CommandSender(Shared(), DeviceOf(27)).Send(probe, {kPatience}), CanOk);
}

}  // namespace
}  // namespace norvalib::test
