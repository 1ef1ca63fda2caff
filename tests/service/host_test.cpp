// The shipped host and start-up library.

#include "service/host_test.hpp"

#include <list>

#include "platform/named_event.hpp"
#include "platform/shared_section.hpp"

namespace norvalib::test {

const Role kVisitor("visitor", [](const Arguments&) {
  setApplicationFlags(CanAppDetailedErrors);
  EXPECT_EQ(canAPIStartApplication(ErrGeneral), CanOk);
});

namespace {

const Role kOneOfMany("one of many", [](const Arguments& number) {
  const auto go = NamedEvent::Open("Global\\go");
  Announce("ready" + number[0]);
  ASSERT_TRUE(go.Wait(kPatience));
  const Handle handle(27);
  Announce("open" + number[0]);
  SleepFor(kPatience);
});

TEST_F(Host, ApplicationsThatStartTogetherGetOneServiceWhichSweepsUpAfterThem) {
  constexpr int kCount = 10;
  const auto go = NamedEvent::Create("Global\\go", ResetMode::Manual);
  std::list<ChildProcess> applications;
  for (int i = 0; i < kCount; ++i)
    applications.emplace_back(kOneOfMany, Arguments{std::to_string(i)});
  for (int i = 0; i < kCount; ++i) ASSERT_TRUE(AwaitMark("ready" + std::to_string(i)));
  go.Set();
  for (int i = 0; i < kCount; ++i) ASSERT_TRUE(AwaitMark("open" + std::to_string(i)));

  const SectionView section = OpenGlobalMapping();
  const HandleTable& shared = section->Handles;
  const auto entries_of = [&](ProcessId process) {
    return std::count(shared.ProcessTable.begin(), shared.ProcessTable.end(), process) +
           std::count(shared.HandleOwnerPid.begin(), shared.HandleOwnerPid.end(), process);
  };
  for (const ChildProcess& application : applications) EXPECT_EQ(entries_of(application.Id()), 2);

  for (ChildProcess& application : applications) {
    if (&application != &applications.back()) application.Kill();
  }
  EXPECT_TRUE(Eventually([&] { return entries_of(0) == 2 * 511; }));
  EXPECT_EQ(entries_of(applications.back().Id()), 2);
  EXPECT_EQ(std::count(shared.HandleValue.begin(), shared.HandleValue.end(), 0u), 511);
}

TEST_F(Host, RunsOnlyOnceAndLeavesNothingBehindWhenItIsStopped) {
  StartHost();
  EXPECT_EQ(ChildProcess({HostProgram()}).Wait(), EXIT_FAILURE);
  EXPECT_EQ(ServiceProcess(), host->Id());
  StopHost();
  EXPECT_FALSE(NamedMutex::Open(kOpenMutexName));
  EXPECT_TRUE(Eventually([] { return !GlobalMappingExists(); }));
}

const Role kAfterACrash("after a crash", [](const Arguments&) {
  setApplicationFlags(CanAppDetailedErrors);
  EXPECT_EQ(canAPIStartApplication(ErrGeneral), ErrServiceNotRunning);
  Announce("refused");
  ASSERT_TRUE(AwaitMark("released"));
  EXPECT_EQ(TryOpen(27), CanOk);
});

TEST_F(Host, ThatWasKilledIsReplacedOnceItsApplicationsHaveGone) {
  StartHost();
  SectionView of_an_application = OpenGlobalMapping();
  host.reset();
  ChildProcess application(kAfterACrash);
  ASSERT_TRUE(AwaitMark("refused"));
  of_an_application.reset();
  Announce("released");
  EXPECT_EQ(application.Wait(), 0);
}

const Role kAdministrator("administrator", [](const Arguments&) {
  constexpr std::uint32_t kNormal = 0x20, kBelowNormal = 0x4000;
  std::uint32_t priority = 0;
  EXPECT_EQ(SetPriorityNORVALIX(kNormal), CanOk);
  EXPECT_EQ(GetPriorityNORVALIX(&priority), CanOk);
  EXPECT_EQ(priority, kBelowNormal) << "a smaller number than the setting is passed over";

  Version version{};
  EXPECT_EQ(queryRunningVersion(&version.major), CanOk);
  EXPECT_EQ(version, GetDllVersion());

  const auto create = [](const std::string& name, std::uint32_t size = 4096) {
    return createCustomSharedMemory(name.c_str(), 0, size, kPageReadWrite);
  };
  EXPECT_EQ(create(std::string(65, 'n')), ErrInvalidParameter);
  EXPECT_EQ(create("Global\\custom", 0), ErrGeneral);
  EXPECT_EQ(create("Global\\custom"), CanOk);
  EXPECT_EQ(create("Global\\custom"), ErrIdEnabled);
  for (std::size_t length = 34; length <= 64; ++length) {
    EXPECT_EQ(create(std::string(length, 'n')), CanOk);
  }
  EXPECT_EQ(create("one too many"), ErrNoFreeHandle);
});

TEST_F(Host, AnswersForItsPriorityAndVersionAndKeepsCustomMappings) {
  SetSetting("BasisPriority", 0x4000);
  RunApplication(kAdministrator);
  EXPECT_TRUE(SharedSection::Open("Global\\custom").Map(4096));
}

}  // namespace
}  // namespace norvalib::test
