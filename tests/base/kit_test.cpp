// The small pieces that the devices are built from.

#include <cstring>
#include <set>

#include "base/driver_instances.hpp"
#include "base/library_binding.hpp"
#include "base/random.hpp"
#include "base/section.hpp"
#include "base/text.hpp"
#include "base/worker_thread.hpp"
#include "support/child_process.hpp"
#include "support/machine_test.hpp"

namespace norvalib::test {
namespace {

using Kit = MachineTest;

TEST_F(Kit, AStopEndsAWorkersPauseOrWaitAndItCanStartAgain) {
  const auto wake = NamedEvent::Unnamed(ResetMode::Auto);
  std::atomic<int> runs = 0;
  WorkerThread pausing, waiting;
  EXPECT_TRUE(pausing.Stop(0ms));
  for (int round = 1; round <= 50; ++round) {
    const auto pause = [&] {
      ++runs;
      EXPECT_FALSE(pausing.Pause(kForever));
    };
    ASSERT_TRUE(pausing.Start(pause));
    ASSERT_TRUE(pausing.Start(pause)) << "which must not make a second thread";
    const auto wait = [&] {
      while (waiting.Running()) wake.Wait(kForever);
    };
    ASSERT_TRUE(waiting.Start(wait, wake));
    ASSERT_TRUE(StopAll({&pausing, &waiting}, kPatience));
    ASSERT_EQ(pausing.State(), ThreadState::Ended);
    ASSERT_EQ(runs, round);
  }
}

TEST_F(Kit, AWorkerThatIsStuckIsReportedAndNotDoubled) {
  const auto release = NamedEvent::Unnamed(ResetMode::Manual);
  WorkerThread stuck, willing;
  stuck.Start([&] { release.Wait(kPatience); });
  willing.Start([&] { willing.Pause(kForever); });
  EXPECT_FALSE(StopAll({&stuck, &willing}, 50ms));
  EXPECT_TRUE(willing.Join(kPatience));
  EXPECT_EQ(stuck.State(), ThreadState::StopRequested);
  EXPECT_FALSE(stuck.Start([] {}));
  release.Set();
  EXPECT_TRUE(stuck.Join(kPatience));
  EXPECT_TRUE(stuck.Start([] {}));
}

template <bool kNeedsSubtract>
struct CounterApi {
  std::int32_t(NORVALIB_STDCALL* Add)(std::int32_t);
  std::int32_t(NORVALIB_STDCALL* Subtract)(std::int32_t);

  void Bind(EntryPoints& library) {
    kNeedsSubtract ? library.Require(Subtract, "Subtract") : library.Allow(Subtract, "Subtract");
    library.Require(Add, "Add");
  }
};

TEST_F(Kit, ALibraryIsBoundWholeOrNotAtAll) {
  BoundLibrary<CounterApi<true>> demanding;
  EXPECT_EQ(demanding.Load("Missing.dll"), ErrDriverNotLoadable);
  EXPECT_EQ(demanding.Load("Counter.dll"), ErrDllFunctionMissing);
  EXPECT_FALSE(demanding || demanding->Add);

  BoundLibrary<CounterApi<false>> library;
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(library.Load("Counter.dll"), CanOk);
    EXPECT_EQ(library->Add(2), 2);
    EXPECT_EQ(library.Load("Counter.dll"), CanOk);
    EXPECT_EQ(library->Add(2), 4);
    EXPECT_FALSE(library->Subtract);
    library.Unload();
  }
}

TEST_F(Kit, DriverInstancesComeFromTheFirstDriverWithAKeyUpToTheFirstGap) {
  const std::string services = "SYSTEM\\CurrentControlSet\\Services\\";
  MakeKey(services + "Idle\\Enum");
  const RegKey key = MakeKey(services + "Busy\\Enum");
  for (const std::string number : {"0", "1", "3"}) key.SetString(number, "USB\\" + number);

  using Instances = std::vector<std::string>;
  EXPECT_EQ(DriverInstances({"Absent"}), std::nullopt);
  EXPECT_EQ(DriverInstances({"Idle", "Busy"}), Instances());
  EXPECT_EQ(DriverInstances({"Absent", "Busy"}), Instances({"USB\\0", "USB\\1"}));
}

TEST_F(Kit, ASecondSectionLeavesTheFirstAloneAndItsContentsAreNotTrusted) {
  EXPECT_FALSE(OpenGlobalMapping());
  SectionView section, second;
  ASSERT_EQ(CreateGlobalMapping(section), CanOk);
  std::memset(static_cast<void*>(section.get()), 'x', GetSharedMemorySize());
  EXPECT_EQ(CreateGlobalMapping(second), ErrSharedMemExists);

  const SectionView view = OpenGlobalMapping();
  EXPECT_EQ(view->Handles.InstallPath.Load(), std::string(260, 'x'));
  EXPECT_EQ(view->NetOfSlot(0), kNetCount);
  EXPECT_EQ(view->OfSlot(0).RangeFilterList.Size(), 10u);
  EXPECT_FALSE(view->OfSlot(0).RangeFilterList.Append({}));
}

const Role kDrawer("drawer", [](const Arguments& file) {
  MachineTest::PutFile(file[0],
                       Format("%X %X", RandomInRange(0, UINT32_MAX), RandomInRange(1, UINT32_MAX)));
});

TEST_F(Kit, RandomNumbersFillTheirRangeAndDifferBetweenProcesses) {
  std::set<std::uint32_t> drawn;
  for (int i = 0; i < 200; ++i) drawn.insert(RandomInRange(5, 7));
  EXPECT_THAT(drawn, ::testing::ElementsAre(5, 6, 7));

  ChildProcess first(kDrawer, {"first"}), second(kDrawer, {"second"});
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_NE(FileBytes("first"), FileBytes("second"));
}

}  // namespace
}  // namespace norvalib::test
