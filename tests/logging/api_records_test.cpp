// What each export writes into the API-call log.

#include <sstream>
#include <thread>

#include "base/object_names.hpp"
#include "logging/allocations.hpp"
#include "logging/log_files.hpp"
#include "support/exports.hpp"
#include "support/service_test.hpp"
#include "support/system.hpp"

namespace norvalib::test {
namespace {

constexpr std::uint32_t kBad = 0xF9FF;

class ApiRecords : public ServiceTest {
 protected:
  void SetUp() override {
    SwitchLoggingOn(kApiCalls, 0);
    StartService({DeviceOf(27)});
  }

  /// The records since the last call, each as its handle ('-' for none, 'b' for the bad one, 'h'
  /// for any other) and its position. Those of other exports than `name` start with their own.
  std::string Records(const std::string& name = "") {
    NamedEvent::Open(ProcessTriggerEventName(CurrentProcessId())).Set();
    const std::string file = AwaitLog("APICALLS", ++dumps_);
    std::string shown;
    for (const std::string_view line : SplitLines(std::string_view(file).substr(seen_))) {
      std::istringstream row(std::string(line.substr(0, line.size() - 1)));
      std::array<std::string, 7> fields;
      for (std::string& field : fields) std::getline(row, field, ';');
      const auto& [index, group, time, function, handle, position, info] = fields;
      if (group != "07") continue;
      shown += (shown.empty() ? "" : " ") + (function == name ? "" : function + ':');
      shown += handle == "00000000" ? '-' : handle == "0000F9FF" ? 'b' : 'h';
      shown += std::to_string(std::stoi(position)) + (info.empty() ? "" : '(' + info + ')');
    }
    seen_ = file.size();
    return shown;
  }

  CanMessage frame = Standard(1);
  std::uint32_t word = 0;
  std::uint32_t* One() { return &(word = 1); }

 private:
  int dumps_ = 0;
  std::size_t seen_ = 0;
};

#define EXPECT_RECORDS(function, arguments, records) \
  function arguments;                                \
  EXPECT_EQ(Records(#function), records)

TEST_F(ApiRecords, EveryExportWritesItsEntryAndSomeTheirBadHandle) {
  const std::pair<const char*, std::vector<Export>> kGroups[] = {
      {"b0",
       {EXPORT(canAreAllIdsEnabled),
        EXPORT(canBlinkLED),
        EXPORT(canBreakcanRead),
        EXPORT(canClearBuffer),
        EXPORT(canClose),
        EXPORT(canCloseEepromAccess),
        EXPORT(canDeleteFilterJ2534),
        EXPORT(canDeleteFilterJ2534_2),
        EXPORT(canEnableAllIds),
        EXPORT(canEnableBusloadFiltered),
        EXPORT(canEnableHWExtendedId),
        EXPORT(canGetBusloadExtended),
        EXPORT(canGetBusloadFiltered),
        EXPORT(canGetCanLevel),
        EXPORT(canGetCounterExtended),
        EXPORT(canGetDiffTimeLastFrame),
        EXPORT(canGetEepromAccess),
        EXPORT(canGetFilterMode),
        EXPORT(canGetHWSerialNumber),
        EXPORT(canGetIdOffset),
        EXPORT(canGetSyncTimer),
        EXPORT(canGetTimeout),
        EXPORT(canIdAdd),
        EXPORT(canIdAddArray),
        EXPORT(canIdDelete),
        EXPORT(canIdDeleteArray),
        EXPORT(canIDStatus),
        EXPORT(canInstruction),
        EXPORT(canInstruction2),
        EXPORT(canIsHandleValid),
        EXPORT(canIsNetOwner),
        EXPORT(canReadEeprom),
        EXPORT(canResetCounter),
        EXPORT(canSetBaudrateForce),
        EXPORT(canSetFilterJ2534),
        EXPORT(canSetFilterJ2534_2),
        EXPORT(canSetFilterMode),
        EXPORT(canSetHWFilterEmu),
        EXPORT(canSetIdOffset),
        EXPORT(canSetTimeout),
        EXPORT(canSetTxDelay),
        EXPORT(canSetTxTimeout),
        EXPORT(canStatus),
        EXPORT(canWrite),
        EXPORT(canWriteEeprom)}},
      {"b0 b5",
       {EXPORT(canRead), EXPORT(canReadNoWait), EXPORT(canSend), EXPORT(canConfirmedTransmit),
        EXPORT(canGetCanLevelHist), EXPORT(canGetBridgeFilters), EXPORT(canBufferStop),
        EXPORT(canSetSkip), EXPORT(canClearBridgeFilter), EXPORT(canSetBridgeFilter),
        EXPORT(canBufferStartW), EXPORT(canBufferStartA), EXPORT(canBufferOpenW),
        EXPORT(canBufferOpenA), EXPORT(canGetBufferStatus), EXPORT(canBufferRead)}},
      {"b0 b10", {EXPORT(canSetBaudrate), EXPORT(canFlush), EXPORT(canBufferSetCommentW)}},
      {"b0 b15", {EXPORT(canBufferGetCommentW)}},
      {"-0 -5", {EXPORT(canBufferSetCommentA)}},
      {"-0",
       {EXPORT(canDownload), EXPORT(canFlashDevice), EXPORT(canGetCounter), EXPORT(canGetDllInfo),
        EXPORT(canGetDeviceList), EXPORT(canGetNumberOfConnectedDevices),
        EXPORT(canGetDeviceTimestampBase), EXPORT(canGetOwner), EXPORT(GetPriorityNORVALIX)}},
      {"",
       {EXPORT(canSetBaudrateLogging),
        EXPORT(canGetBaudrateLogging),
        EXPORT(canSetWlanParameter),
        EXPORT(canGetWlanParameter),
        EXPORT(canSetLiveTraceFilter),
        EXPORT(canGetLiveTraceFilter),
        EXPORT(canSetLoggingConf),
        EXPORT(canGetLoggingInformation),
        EXPORT(canStartLogging),
        EXPORT(canStopLogging),
        EXPORT(canDeleteLogging),
        EXPORT(canReplayLogging),
        EXPORT(canSetLoggingMarker),
        EXPORT(canReadEel),
        EXPORT(canSetVirtual),
        EXPORT(canGetSystemTime),
        EXPORT(getApplicationFlags),
        EXPORT(_readServiceInfo),
        EXPORT(createCustomSharedMemory),
        EXPORT(canGetCardInformation),
        EXPORT(_queryLogEnabled)}}};

  for (const auto& [records, exports] : kGroups) {
    for (const Export& function : exports) {
      function.call(kBad);
      EXPECT_EQ(Records(function.name), records) << function.name;
    }
  }
  EXPECT_RECORDS(canSetOwner, (27, kBad), "-0");
  EXPECT_RECORDS(canIsVirtualHw, (), "-0");
}

TEST_F(ApiRecords, TrafficExportsRecordTheCheckThatFailedOrTheirResult) {
  const Handle h(27), partner(28);
  Records();
  CanMessage too_long{.length = 9};
  EXPECT_RECORDS(canWrite, (h, &frame, One()), "h0");
  EXPECT_RECORDS(canWrite, (h, &too_long, One()), "h0");
  EXPECT_RECORDS(canSend, (h, &frame, nullptr), "h0 h10");
  EXPECT_RECORDS(canSend, (h, nullptr, One()), "h0 h15");
  EXPECT_RECORDS(canSend, (h, &too_long, One()), "h0 h20");
  EXPECT_RECORDS(canSend, (h, &frame, One()), "h0 h99(RetVal: 0x0)");
  EXPECT_RECORDS(canConfirmedTransmit, (h, &too_long, One()), "h0 h20");
  EXPECT_RECORDS(canConfirmedTransmit, (h, &frame, One()), "h0 h99(RetVal: 0x0)");
  EXPECT_RECORDS(canFlush, (h, -2), "h0");
  // With a timeout of 0 the service would have 10 ms to answer, which a loaded machine can miss.
  EXPECT_RECORDS(canFlush, (h, 1000), "h0 h99(RetVal: 0xFFFF0000)");

  EXPECT_RECORDS(canRead, (h, &frame, nullptr), "h0 h10");
  EXPECT_RECORDS(canRead, (h, nullptr, One()), "h0 h15");
  EXPECT_RECORDS(canRead, (partner, &frame, One()), "h0 h99(RetVal: 0x0)");
  EXPECT_RECORDS(canReadNoWait, (h, &frame, One()), "h0 h99(RetVal: 0xFFFFFFFF)");
  for (const auto& [mode, records] : {std::pair{0, "h0 h20"}, {1, "h0 h25"}, {3, "h0 h30"}}) {
    EXPECT_RECORDS(canSetFilterMode, (h, mode), "h0");
    EXPECT_RECORDS(canReadNoWait, (h, &frame, One()), records);
  }

  BridgeEntry entry;
  LevelHistResult levels;
  const auto an_exit = ::testing::StartsWith("h0 h99(RetVal: 0x");
  EXPECT_RECORDS(canSetBridgeFilter, (h, kBad, 0, 0, 0), "h0 h10");
  EXPECT_RECORDS(canGetBridgeFilters, (h, One(), nullptr), "h0 h10");
  EXPECT_RECORDS(canGetBridgeFilters, (h, One(), &entry), "h0 h99(RetVal: 0x0)");
  EXPECT_RECORDS(canClearBridgeFilter, (h, 28, 0, 0, 0), "h0 h99(RetVal: 0xFFFF0000)");
  canSetBridgeFilter(h, partner, 0, 0, 0);
  EXPECT_THAT(Records("canSetBridgeFilter"), an_exit);
  EXPECT_RECORDS(canGetCanLevelHist, (h, 0, nullptr), "h0 h10");
  canGetCanLevelHist(h, 0, &levels);
  EXPECT_THAT(Records("canGetCanLevelHist"), an_exit);
}

TEST_F(ApiRecords, RecordingExportsRecordTheCheckThatFailed) {
  const std::wstring too_long(1025, L'x');
  const wchar_t* text = too_long.c_str();
  double change = 0;
  char narrow[4];
  EXPECT_RECORDS(canBufferStartW, (kBad, text, &word), "b0 b6");
  EXPECT_RECORDS(canBufferStartW, (kBad, L"f", nullptr), "b0 b10");
  EXPECT_RECORDS(canBufferStartA, (kBad, "f", nullptr), "b0 b10");
  EXPECT_RECORDS(canBufferStartA, (kBad, "f", &word), "b0 canBufferStartW:b0 canBufferStartW:b15");
  EXPECT_RECORDS(canBufferOpenW, (kBad, 0, text, 0, &word, &word), "b0 b6");
  EXPECT_RECORDS(canBufferOpenW, (kBad, 0, L"f", 0, nullptr, &word), "b0 b10");
  EXPECT_RECORDS(canBufferOpenW, (kBad, 0, L"f", 0, &word, nullptr), "b0 b11");
  EXPECT_RECORDS(canBufferOpenA, (kBad, 0, "f", 0, nullptr, &word), "b0 b10");
  EXPECT_RECORDS(canBufferOpenA, (kBad, 0, "f", 0, &word, nullptr), "b0 b11");
  EXPECT_RECORDS(canBufferOpenA, (kBad, 0, "f", 0, &word, &word),
                 "b0 canBufferOpenW:b0 canBufferOpenW:b15");
  EXPECT_RECORDS(canBufferRead, (kBad, &frame, nullptr), "b0 b10");
  EXPECT_RECORDS(canBufferRead, (kBad, &frame, One()), "b0 b15");
  EXPECT_RECORDS(canGetBufferStatus, (kBad, &word, nullptr), "b0 b10");
  EXPECT_RECORDS(canGetBufferStatus, (kBad, &word, &change), "b0 b15");
  EXPECT_RECORDS(canBufferSetCommentW, (kBad, text), "b0 b11");
  EXPECT_RECORDS(canBufferSetCommentA, (kBad, "c"),
                 "-0 canBufferSetCommentW:b0 canBufferSetCommentW:b15");
  EXPECT_RECORDS(canBufferGetCommentW, (kBad, nullptr, 4), "b0 b5");
  EXPECT_RECORDS(canBufferGetCommentA, (kBad, nullptr, 4), "-0 -5");
  EXPECT_RECORDS(canBufferGetCommentA, (kBad, narrow, 4),
                 "-0 canBufferGetCommentW:b0 canBufferGetCommentW:b15");
}

TEST_F(ApiRecords, OpeningAndTheBitRateRecordHowFarTheyGot) {
  std::uint32_t h = 0;
  EXPECT_RECORDS(canOpen, (183, 0, 0, 0, 0, "", "", "", &h), "-0 -35");
  EXPECT_RECORDS(canOpen, (0, 0, 0, 0, 0, "", "", "", &h), "-0 -40");
  Shared().OfNet(0).NetOpenPermit = 1;
  EXPECT_RECORDS(canOpen, (0, 0, 0, 0, 0, "", "", "", &h), "-0 -55");
  std::ranges::fill(Shared().Handles.HandleValue, 1u);
  EXPECT_RECORDS(canOpen, (27, 0, 0, 0, 0, "", "", "", &h), "-0 -60");
  ClearWords(Shared().Handles.HandleValue);
  EXPECT_RECORDS(canOpenSH, (27, 0, 0, 0, 0, "", "", "", &h),
                 "canOpen:-0 canOpen:-99(NetNumber: 27, RetVal: 0x0)");

  EXPECT_RECORDS(canSetBaudrate, (h, CanBaud500k), "h0 h99(RetVal: 0x0)");
  Shared().OfNet(27).NetReady = 0;
  EXPECT_RECORDS(canSetBaudrate, (h, CanBaud500k), "h0 h20");
  Shared().OfNet(27).NetReady = 1;

  // Together, since each waits 10 s for the mutex.
  {
    const NamedLock busy = WaitNamedMutex(kOpenMutexName);
    const std::jthread opening([] { EXPECT_EQ(TryOpen(27), ErrAccessFailed); });
    const std::jthread flushing([h] { EXPECT_EQ(canFlush(h, 0), ErrAccessFailed); });
    const std::jthread setting([h] { EXPECT_EQ(canSetBaudrate(h, 0), ErrAccessFailed); });
  }
  const std::string records = Records();
  for (const char* record : {"canOpen:-20", "canFlush:h20", "canSetBaudrate:h30"}) {
    EXPECT_THAT(records, ::testing::HasSubstr(record));
  }
  canClose(h);
}

using LoggingExports = ServiceTest;

TEST_F(LoggingExports, WithLoggingOffFormatNothingAndCanSwitchItOnForTheNextStart) {
  SwitchLoggingOn(0xFF, 0xFF);
  SetSetting("LoggingActive", 0);
  StartService({DeviceOf(27)});
  {
    const Handle handle(27);
    CanMessage frame;
    std::uint32_t count = 1;
    const std::size_t before = Allocations();
    EXPECT_EQ(canReadNoWait(handle, &frame, &count), ErrNoMessage);
    EXPECT_EQ(Allocations(), before) << "the exit record's text is too long for a small string";
  }
  EXPECT_EQ(_createLog(), ErrGeneral);
  EXPECT_EQ(_getUserLogEnabled(), 0);
  EXPECT_EQ(_queryLogEnabled(nullptr), 0);
  EXPECT_EQ(_enableLogging(7), 1);
  EXPECT_EQ(ReadSetting("LoggingActive"), 1u);
  EXPECT_EQ(_queryLogEnabled(nullptr), 1);

  for (const char* file : {"a.log", "B.LOG", "c.logx", "x.log\\inner.log"}) {
    PutFile(std::string("Logging\\") + file, "");
  }
  EXPECT_EQ(_deleteLog(), 1);
  EXPECT_THAT(ListFiles("Logging"), ::testing::ElementsAre("c.logx"));
  EXPECT_THAT(ListFiles("Logging\\x.log"), ::testing::ElementsAre("inner.log"));

  EndService();
  SetSetting("LoggingInformation", 0);
  StartService({});
  std::uint32_t spare_megabytes = 0;
  EXPECT_EQ(_getUserLogEnabled(), 1);
  EXPECT_EQ(_queryLogEnabled(&spare_megabytes), 3);
  EXPECT_GT(spare_megabytes, 0u);
  EXPECT_EQ(_enableLogging(0), 1);
  EXPECT_EQ(_queryLogEnabled(nullptr), 2);
  RemoveRegistryKey(kProductKey);
  EXPECT_EQ(_enableLogging(1), 0);
}

}  // namespace
}  // namespace norvalib::test
