// The exports that are about the service itself.

#include <future>

#include "base/object_names.hpp"
#include "support/exports.hpp"
#include "support/service_test.hpp"
#include "support/system.hpp"

namespace norvalib::test {
namespace {

using ServiceExports = ServiceTest;

TEST_F(ServiceExports, AStartPublishesTheSettingsAndASecondOneChangesNothing) {
  std::uint32_t value = 2;
  for (const char* name : {"TOLVaDisabled", "FlagFlashDRAVUS", "ResetDRAVUSHalvor",
                           "MaxIdleTimeDRAVUS", "VirtualTervalon", "SynchronizeTimestamp"}) {
    SetSetting(name, value++);
  }
  EXPECT_EQ(_getServiceRunning(), 0);
  StartService({});
  EXPECT_EQ(canAPIStartService(), ErrGeneral);
  EXPECT_EQ(_getServiceRunning(), 1);

  const HandleTable& shared = Shared().Handles;
  EXPECT_THAT((std::vector<std::uint32_t>{shared.TOLVaDisabled, shared.FlagFlashDRAVUS,
                                          shared.ResetDRAVUSHalvor, shared.MaxIdleTimeDRAVUS,
                                          shared.VirtualTervalon, shared.SynchronizeTimestamp,
                                          shared.IsNtPlatform, shared.ServicePid}),
              ::testing::ElementsAre(2, 3, 4, 5, 1, 1, 1, CurrentProcessId()));
  EXPECT_EQ(shared.InstallPath.Load(), InstallFolder());
  EXPECT_TRUE(OpenVersionedKey().QueryString("TimeLastRunning"));
  const std::uint32_t later = SystemMilliseconds() + 20;
  EXPECT_TRUE(Eventually([&] { return shared.MillisecondTick - later < 60'000; }));

  const SectionView of_an_application = OpenGlobalMapping();
  EndService();
  EXPECT_EQ(canAPIStartService(), ErrSharedMemExists);
}

TEST_F(ServiceExports, TheApiStopsOnlyWhileNoHandleIsOpen) {
  StartService({DeviceOf(27)});
  Handle handle(27);
  EXPECT_EQ(_getApplicationConnected(), 1);
  EXPECT_EQ(_stopApi(), ErrGeneral);
  EXPECT_EQ(_getApiRunning(), 1);
  handle.Close();
  EXPECT_EQ(_getApplicationConnected(), 0);
  EXPECT_EQ(_stopApi(), CanOk);
  EXPECT_EQ(_getApiRunning(), 0);
  EXPECT_EQ(_startApi(), CanOk);
  EXPECT_EQ(_getApiRunning(), 1);
}

TEST_F(ServiceExports, SmallValuesComeBackAsTheyWereStored) {
  StartService({DeviceOf(27)});
  std::uint32_t first = 0, second = 0;
  EXPECT_EQ(_writeServiceInfo(1, 42), CanOk);
  EXPECT_EQ(_readServiceInfo(&first, &second), CanOk);
  EXPECT_EQ(std::pair(first, second), std::pair(1u, 42u));

  setApplicationFlags(0xF0);
  EXPECT_EQ(getApplicationFlags(&first), CanOk);
  EXPECT_EQ(first, 0xF0u);

  EXPECT_EQ(_wifiSupportGet(), 0);
  _wifiSupportSet(5);
  EXPECT_EQ(_wifiSupportGet(), 1);

  const Handle handle(28);
  std::uint64_t host_time = 0;
  Shared().OfNet(28).NetSyncRecord.device_time = 7;
  Shared().OfNet(28).NetSyncRecord.host_time = 1ull << 40;
  EXPECT_EQ(canGetSyncTimer(handle, &first, &host_time), CanOk);
  EXPECT_TRUE(first == 7 && host_time == 1ull << 40);

  std::string bases;
  for (Net net = 0; net < 50; ++net) {
    std::uint32_t base = 0;
    EXPECT_EQ(canGetDeviceTimestampBase(net, &base), CanOk);
    bases += base == 100'000 ? 'F' : base == 1'000 ? 's' : '-';
  }
  EXPECT_EQ(bases, "FFFFFFFFFFFFFFFFF-FF-FF-FF-FFFFFFFFFFFFFFFss-ss---");
}

TEST_F(ServiceExports, NullPointersAreRefused) {
  StartService({DeviceOf(27)});
  const Handle handle(27);
  for (const Export& function : {EXPORT(canAreAllIdsEnabled),
                                 EXPORT(canBufferOpenA),
                                 EXPORT(canBufferOpenW),
                                 EXPORT(canBufferRead),
                                 EXPORT(canBufferSetCommentA),
                                 EXPORT(canBufferSetCommentW),
                                 EXPORT(canBufferStartA),
                                 EXPORT(canBufferStartW),
                                 EXPORT(canConfirmedTransmit),
                                 EXPORT(canDeleteLogging),
                                 EXPORT(canDownload),
                                 EXPORT(canFlashDevice),
                                 EXPORT(canGetBaudrateLogging),
                                 EXPORT(canGetBridgeFilters),
                                 EXPORT(canGetBufferStatus),
                                 EXPORT(canGetBusloadExtended),
                                 EXPORT(canGetBusloadFiltered),
                                 EXPORT(canGetCanLevel),
                                 EXPORT(canGetCanLevelHist),
                                 EXPORT(canGetCounter),
                                 EXPORT(canGetCounterExtended),
                                 EXPORT(canGetDeviceList),
                                 EXPORT(canGetDeviceTimestampBase),
                                 EXPORT(canGetDiffTimeLastFrame),
                                 EXPORT(canGetDllInfo),
                                 EXPORT(canGetFilterMode),
                                 EXPORT(canGetHWSerialNumber),
                                 EXPORT(canGetIdOffset),
                                 EXPORT(canGetLiveTraceFilter),
                                 EXPORT(canGetLoggingInformation),
                                 EXPORT(canGetNumberOfConnectedDevices),
                                 EXPORT(canGetOwner),
                                 EXPORT(canGetSyncTimer),
                                 EXPORT(canGetSystemTime),
                                 EXPORT(canGetWlanParameter),
                                 EXPORT(canIdAddArray),
                                 EXPORT(canIDStatus),
                                 EXPORT(canInstruction),
                                 EXPORT(canInstruction2),
                                 EXPORT(canRead),
                                 EXPORT(canReadEeprom),
                                 EXPORT(canReadNoWait),
                                 EXPORT(canReplayLogging),
                                 EXPORT(canSend),
                                 EXPORT(canSetHWFilterEmu),
                                 EXPORT(canStartLogging),
                                 EXPORT(canStatus),
                                 EXPORT(canWrite),
                                 EXPORT(canWriteEeprom),
                                 EXPORT(createCustomSharedMemory),
                                 EXPORT(getApplicationFlags),
                                 EXPORT(GetPriorityNORVALIX),
                                 EXPORT(queryRunningVersion),
                                 EXPORT(_readServiceInfo)}) {
    EXPECT_EQ(function.call(handle), ErrInvalidParameter) << function.name;
  }

  // Where only a later pointer is null, or other arguments must be valid to get that far.
  std::uint32_t word = 1;
  std::uint64_t time = 0;
  double level = 0;
  EXPECT_THAT((std::vector{canOpen(27, 0, 0, 0, 0, "", "", "", nullptr),
                           canGetTimeout(handle, CanTimeoutRx, nullptr),
                           canGetEepromAccess(handle, CanEepromLevel1, nullptr),
                           canGetHWSerialNumber(handle, &word, nullptr),
                           canGetCanLevel(handle, 0, 0, &level, nullptr),
                           canGetSyncTimer(handle, &word, nullptr),
                           canGetSystemTime(&time, nullptr), _readServiceInfo(&word, nullptr)}),
              ::testing::Each(ErrInvalidParameter));
}

class Sweep : public ServiceTest {
 protected:
  void SetUp() override { StartService({DeviceOf(27)}); }

  static void GiveToAnEndedProcess(std::uint32_t handle) {
    Shared().Handles.ProcessTable[3] = kNoProcess;
    Shared().Handles.HandleOwnerPid[handle - HandleBase] = kNoProcess;
  }
};

TEST_F(Sweep, ForgetsAllThatAnEndedProcessHadWhateverTheSectionSaysOfIt) {
  const Handle ended(27), alive(28);
  GiveToAnEndedProcess(ended);
  HandleTable& shared = Shared().Handles;
  shared.HandleReadBusy[0] = 1;
  Shared().Nets.J2534NamesPid = kNoProcess;
  shared.HandleOwnerPid[511] = kNoProcess;
  shared.HandleNet[511] = 0xFFFFFFFF;

  EXPECT_EQ(canControlPIDs(), CanOk);
  EXPECT_EQ(canIsHandleValid(ended), ErrInvalidHandle);
  EXPECT_EQ(canIsHandleValid(alive), CanOk);
  EXPECT_THAT((std::vector<std::uint32_t>{shared.ProcessTable[3], shared.HandleOwnerPid[0],
                                          shared.HandleNet[0], shared.HandleReadBusy[0],
                                          shared.HandleOwnerPid[511], Shared().Nets.J2534NamesPid}),
              ::testing::Each(0));
}

TEST_F(Sweep, SparesASlotThatGetsANewOwnerWhileItWaitsForTheMutex) {
  const Handle handle(27);
  GiveToAnEndedProcess(handle);
  std::future<Result> sweep;
  {
    const NamedLock opening = WaitNamedMutex(kOpenMutexName);
    sweep = std::async(std::launch::async, canControlPIDs);
    EXPECT_EQ(sweep.wait_for(200ms), std::future_status::timeout);
    Shared().Handles.HandleOwnerPid[0] = CurrentProcessId();
  }
  sweep.get();
  EXPECT_EQ(canIsHandleValid(handle), CanOk);
}

TEST_F(ServiceExports, ACustomMappingNeedsAHostThatServesIt) {
  StartService({});
  EXPECT_EQ(createCustomSharedMemory("late", 0, 1, kPageReadWrite), ErrMutexTimeout);
  const auto of_the_host = NamedMutex::Create(kCustomMapMutexName);
  EXPECT_EQ(createCustomSharedMemory("late", 0, 1, kPageReadWrite), ErrGeneral);
  _createCusSharedMemNORVALIX();
  EXPECT_TRUE(SharedSection::Open("late"));
}

}  // namespace
}  // namespace norvalib::test
