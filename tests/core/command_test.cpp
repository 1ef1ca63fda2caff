/*
 * Checks how commands travel from the API through the command block in the shared section to the
 * device, and how results come back. Most tests call the API functions, while Send posts a raw
 * CommandBlock below them. The scripted device logs its calls, and TakeCalls returns the log and
 * empties it, so a test calls it first to drop what opening a handle caused. Answer sets the
 * result of an operation until it is set again. The last test replaces the scripted device by one
 * that implements almost nothing, to show the base class's answers.
 */
#include "core/scripted_test.hpp"

namespace norvalib::test {
namespace {

class Commands : public ScriptedTest {
 protected:
  /// The header's formula, with the documented secret of level 1 by default.
  static std::uint32_t AnswerFor(std::uint32_t handle, std::uint32_t selector,
                                 std::uint32_t secret = 0x4E4F5231) {
    std::uint32_t challenge = 0;
    EXPECT_EQ(canGetEepromAccess(handle, selector, &challenge), CanOk);
    const std::uint32_t x = challenge ^ secret;
    // Rotates x left by 13 bits (13 + 19 = 32); the product and the sum wrap at 32 bits as part of
    // the formula. The challenge is fetched for one handle and one selector, so the answer opens
    // nothing else.
    return (x << 13 | x >> 19) * 0x9E3779B1 + secret;
  }

  static Result Send(CommandBlock command, CommandWait wait = {}) {
    // The sender is bound to the device of kNet whatever net the command names, which lets a test
    // send this device a net that is not its own.
    return CommandSender(Shared(), DeviceOf(kNet)).Send(command, wait);
  }

  bool AwaitCall() {
    // Looking at the log also empties it, so the call that ends this wait does not show up in a
    // later TakeCalls.
    return Eventually([&] { return !Device().TakeCalls().empty(); });
  }
};

TEST_F(Commands, CarryTheirArgumentsToTheDeviceAndItsAnswersBack) {
  Start();
  const Handle h(kNet + 1);
  // The EEPROM rows below need this access. Without it they would end in ErrGeneral before
  // reaching the device.
  std::uint32_t answer = AnswerFor(h, CanEepromLevel1);
  ASSERT_EQ(canGetEepromAccess(h, CanEepromLevel1, &answer), CanOk);

  InstructionBlock block = {1, 2, 3, 4}, block2 = {5, 6, 7, 8};
  std::array<std::uint8_t, CanEepromMaxLength> eeprom{};
  const std::uint8_t bytes[] = {0xAB, 0xCD};
  double first = 0, second = 0;
  std::uint32_t high = 0, low = 0, baud = 0;
  LevelHistResult levels;
  st_wlanconf wlan{.key = "secret", .value_d = 9};
  st_wififilter filter{.mode = 2};
  filter.filter[15] = 3;
  st_wifilogging logs{};
  // Raised on each run, so the accepted call asks for 4, as the log expects, and the refused one
  // for 5.
  int next_baud = 3;

  constexpr Result kRefused = ErrFirmwareVersion;
  // Each row names the log entry expected from the device, the API call, and what the caller gets
  // when the device refuses. By default the refusal is passed on as it is; the rows with
  // ErrGeneral hide the device's reason. The order of rows matters: the calls capture wlan and
  // filter by reference, and the Get rows overwrite what the Set rows send. Arguments may change
  // on the way: the flush time -1 arrives as 4294967295, and a logging name is cut to ten
  // characters.
  const struct {
    std::string call;
    std::function<Result()> run;
    Result on_failure = kRefused;
  } cases[] = {
      {"SetTxDelay 1 100", [&] { return canSetTxDelay(h, 100); }, ErrGeneral},
      {"SetTxTimeout 1 65535", [&] { return canSetTxTimeout(h, 65535); }},
      {"Flush 1 4294967295", [&] { return canFlush(h, -1); }},
      {"ExecuteInstruction 1 2 3 4", [&] { return canInstruction(h, block.data()); }},
      {"ExecuteInstruction 5 6 7 8", [&] { return canInstruction2(h, block2.data()); }},
      {"ReadEEPROM 1 16 2048", [&] { return canReadEeprom(h, 16, 2048, eeprom.data()); },
       ErrGeneral},
      {"WriteEEPROM 1 32 ABCD", [&] { return canWriteEeprom(h, 32, 2, bytes); }, ErrGeneral},
      {"GetCanLevel 0 1 2047", [&] { return canGetCanLevel(h, 0, 2047, &first, &second); }},
      {"GetCanLevel 1 1 7", [&] { return canGetCanLevel(h, 1, 7, &first, &second); }},
      {"EnableCanLevelHist 1 1", [&] { return canGetCanLevelHist(h, 0, &levels); }},
      {"GetHWSerialNumber", [&] { return canGetHWSerialNumber(h, &high, &low); }},
      {"BlinkLED 1 2 3", [&] { return canBlinkLED(h, 1, 2, 3); }},
      {"SetBaudrateLogging 4", [&] { return canSetBaudrateLogging(h, 4); }},
      {"GetBaudrateLogging", [&] { return canGetBaudrateLogging(h, &baud); }},
      {"SetWlanParameter secret 9", [&] { return canSetWlanParameter(h, wlan); }},
      {"GetWlanParameter", [&] { return canGetWlanParameter(h, &wlan); }},
      {"SetLiveTraceFilter 2 3", [&] { return canSetLiveTraceFilter(h, filter); }},
      {"SetLoggingConf 2 3", [&] { return canSetLoggingConf(h, filter); }},
      {"GetLiveTraceFilter", [&] { return canGetLiveTraceFilter(h, &filter); }},
      {"GetLoggingInformation", [&] { return canGetLoggingInformation(h, &logs); }},
      {"StartLogging 0123456789", [&] { return canStartLogging(h, "0123456789cut"); }},
      {"StopLogging", [&] { return canStopLogging(h); }},
      {"DeleteLogging old", [&] { return canDeleteLogging(h, "old"); }},
      {"ReplayLogging new", [&] { return canReplayLogging(h, "new"); }},
      {"SetLoggingMarker", [&] { return canSetLoggingMarker(h); }},
      {"ReadEel", [&] { return canReadEel(h); }},
      // Last, since the net has no bit rate after the refusal.
      {"SetBaudrate 1 4", [&] { return canSetBaudrate(h, ++next_baud); }},
  };
  for (const auto& [call, run, on_failure] : cases) {
    Device().TakeCalls();
    EXPECT_EQ(run(), CanOk) << call;
    EXPECT_THAT(Device().TakeCalls(), ElementsAre(call));
    // The operation's name is the entry up to its first blank. An entry without one, such as
    // StopLogging, gives npos and is taken whole.
    Device().Answer(call.substr(0, call.find(' ')), kRefused);
    EXPECT_EQ(run(), on_failure) << call;
    // Needed because some operations serve two rows: a refusal left on ExecuteInstruction would
    // fail the first run of canInstruction2.
    Device().Answer(call.substr(0, call.find(' ')), CanOk);
  }

  EXPECT_EQ(std::pair(block.back(), block2.back()), std::pair(2u, 6u));
  // The bytes fit a count that starts at 1 and wraps at 256: index 2046 holds 2047 - 7 × 256 =
  // 255. This close to the end, it shows that the long read came back in full.
  EXPECT_THAT((std::array{eeprom[0], eeprom[2046]}), ElementsAre(1, 255));
  EXPECT_EQ(std::pair(first, second), std::pair(3.5, 1.5));
  EXPECT_THAT((std::array<std::uint32_t, 6>{high, low, baud, wlan.value_d, filter.filter[15],
                                            logs.entries[24].value}),
              ElementsAre(12, 34, 5, 6, 7, 8));
}

TEST_F(Commands, WithBadArgumentsNeverReachTheDevice) {
  Start();
  const Handle h(kNet);
  Device().TakeCalls();
  std::uint8_t byte = 0;
  double level = 0;
  std::uint32_t word = 0;
  // Many of these are one step past a value that the test above accepts, such as 101 against 100,
  // 65536 against 65535 and 2049 against 2048. The EEPROM calls give ErrInvalidParameter although
  // no access was opened, so arguments are checked before access. The two Send entries show that
  // the slot and the length are checked below the API functions too.
  const std::array results = {canSetTxDelay(h, 101),
                              canSetTxTimeout(h, 65536),
                              canFlush(0, 65536),
                              canFlush(h, -2),
                              canInstruction(h, nullptr),
                              canReadEeprom(h, 0, 2049, &byte),
                              canReadEeprom(h, 0, -1, &byte),
                              canReadEeprom(h, 0, 1, nullptr),
                              canWriteEeprom(h, 0, -1, &byte),
                              canWriteEeprom(h, 0, 1, nullptr),
                              canGetCanLevel(h, 0, 2048, &level, &level),
                              canGetHWSerialNumber(h, &word, nullptr),
                              canGetWlanParameter(h, nullptr),
                              canStartLogging(h, nullptr),
                              Send({.CmdHandleSlot = 512, .CmdNet = kNet, .CmdCode = CmdOpen}),
                              Send({.CmdNet = kNet, .CmdCode = CmdReadEeprom, .CmdArg2 = 4096})};
  EXPECT_THAT(results, ::testing::Each(ErrInvalidParameter));
  EXPECT_EQ(canEnableHWExtendedId(h, 1), ErrNotOwnNet);
  EXPECT_THAT(Device().TakeCalls(), IsEmpty());
}

TEST_F(Commands, FlushHasItsDeadlineFromTheCallAndTheFirstCardTakesExtendedIdentifiers) {
  Start({0});
  const Handle handle(1);
  Device(0).TakeCalls();
  const std::uint32_t before = SystemMilliseconds();
  EXPECT_EQ(canFlush(handle, 5000), CanOk);
  const std::uint32_t taken = SystemMilliseconds() - before;
  const std::string call = Device(0).TakeCalls().at(0);
  // The last number of the call is the deadline in milliseconds. If before is 1000 and the call
  // computes its deadline at 1003, the deadline is 6003 and the difference 3, which must not
  // exceed the time taken. A deadline that is too early wraps to a huge unsigned number and fails
  // as well, so one comparison checks both bounds.
  EXPECT_LE(static_cast<std::uint32_t>(std::stoul(call.substr(call.rfind(' '))) - 5000 - before),
            taken);

  // The same call on kNet is refused with ErrNotOwnNet in the test above; here net 0 belongs to
  // the first card.
  EXPECT_EQ(canEnableHWExtendedId(handle, 7), CanOk);
  EXPECT_THAT(Device(0).TakeCalls(), ElementsAre("ExecuteInstruction 65281 1 1 0"));
}

TEST_F(Commands, ThatNoOperationServesGetAnEmptyAnswerOrNone) {
  Start();
  EXPECT_EQ(Send({.CmdNet = kNet, .CmdCode = CmdReserved9}), CanOk);
  EXPECT_EQ(Send({.CmdNet = kNet, .CmdCode = CmdReserved10}), CanOk);
  // From here on nothing answers, so the sender waits its time out and reports CmdPending. The
  // short wait replaces the default one. The two reserved commands above do get an answer, though
  // without a call to the device.
  EXPECT_EQ(Send({.CmdNet = kNet, .CmdCode = CmdDownload}, {100ms}), CmdPending);
  EXPECT_EQ(Send({.CmdNet = kNet, .CmdCode = CommandCode{43}}, {100ms}), CmdPending);
  EXPECT_EQ(Send({.CmdNet = kNet + 3, .CmdCode = CmdSetBaudrate}, {100ms}), CmdPending);
  EXPECT_THAT(Device().TakeCalls(), IsEmpty());
}

TEST_F(Commands, ToADeviceWithoutADoorbellEndAtOnce) {
  Start();
  // Set by hand, as no device has been started for net 60. The open then gets as far as sending
  // its command.
  Shared().OfNet(60).NetOpenPermit = 1;
  // One deadline covers all three attempts together, so none of them may sit out a long wait for
  // an answer that cannot come.
  const Deadline well_below_the_limit(9s);
  EXPECT_EQ(TryOpen(60), CmdPending);
  EXPECT_EQ(canDownload(DeviceOf(60), "text"), CmdPending);
  Result result = CanOk;
  const cIFC ifc(ProcessState::Get().View(), 0, {.net = 60}, result);
  EXPECT_EQ(result, CmdPending);
  EXPECT_FALSE(well_below_the_limit.Passed());
}

TEST_F(Commands, WaitForABusyDeviceAndNeverTakeALateAnswerForTheirOwn) {
  Start();
  const Handle handle(kNet);
  Device().TakeCalls();
  Device().Hold("ExecuteInstruction");
  // An answer unlike the one the next command expects: if that command took this late result for
  // its own, it would not end in CanOk.
  Device().Answer("ExecuteInstruction", ErrFirmwareUpdate);
  SharedWord& busy = Shared().OfDevice(DeviceOf(kNet)).DeviceBusy;
  busy = 1;
  auto slow = InBackground([] {
    return Send({.CmdNet = kNet, .CmdCode = CmdInstruction, .CmdBlock = {98, 99}}, {20ms});
  });
  EXPECT_TRUE(AwaitCall());
  // The command's own wait is only 20 ms, yet after 200 ms it has not given up, because time does
  // not run out while DeviceBusy is set.
  EXPECT_EQ(slow.wait_for(200ms), std::future_status::timeout);
  busy = 0;
  EXPECT_EQ(slow.get(), CmdPending);

  std::uint32_t high = 0, low = 0;
  auto next = InBackground([&] { return canGetHWSerialNumber(handle, &high, &low); });
  // Releases the device only when the next command is posted, so that the late answer arrives
  // while somebody else is waiting.
  EXPECT_TRUE(Eventually([] { return Shared().Handles.CommandAddressee != 0; }));
  Device().Release();
  EXPECT_EQ(next.get(), CanOk);
  EXPECT_EQ(std::pair(high, low), std::pair(12u, 34u));
}

// The service never answers a download, and its sender keeps the open mutex for the whole wait.
TEST_F(Commands, ADownloadIsPostedUnrungAndWaitedForInFullAndTheNextCommandIsAnswered) {
  Start();
  const Handle handle(kNet);
  Device().TakeCalls();
  // Started before the download, so it has surely passed once the download has waited its 100
  // seconds.
  const Deadline full_wait(100s);
  auto download = InBackground([] { return canDownload(DeviceOf(kNet), "text"); });
  EXPECT_TRUE(Eventually([] { return Shared().Handles.CommandAddressee != 0; }));
  std::uint32_t high = 0, low = 0;
  // This command fails at the mutex held by the download's sender and never gets as far as the
  // command block. The addressee is still set afterwards, as the device was not woken to take the
  // download.
  EXPECT_EQ(canGetHWSerialNumber(handle, &high, &low), ErrMutexTimeout);
  EXPECT_NE(Shared().Handles.CommandAddressee, 0u) << "the device has taken the download";

  EXPECT_EQ(download.get(), CmdPending);
  EXPECT_TRUE(full_wait.Passed());
  EXPECT_EQ(canGetHWSerialNumber(handle, &high, &low), CanOk);
  EXPECT_EQ(std::pair(high, low), std::pair(12u, 34u));
  // Only the later command is in the log, so the abandoned download was not carried out when the
  // device next looked at the block.
  EXPECT_THAT(Device().TakeCalls(), ElementsAre("GetHWSerialNumber"));
}

TEST_F(Commands, LeaveNoWlanKeyInTheSection) {
  Start();
  const Handle handle(kNet);
  ASSERT_EQ(canSetWlanParameter(handle, {.key = "open sesame"}), CanOk);
  const std::string_view block(reinterpret_cast<const char*>(&Shared().Command),
                               sizeof(CommandBlock));
  // Looks for the end of the key, so that a block in which only the front was overwritten is
  // caught too.
  EXPECT_EQ(block.find("sesame"), block.npos);
}

TEST_F(Commands, EepromOpensOnlyToTheAnswerForItsOwnSelector) {
  // Level 3 takes its secret from this setting, and the same number goes to AnswerFor below.
  SetSetting("EepromSecret3", 1234);
  Start();
  const Handle handle(kNet);
  std::uint8_t byte = 0;
  const auto read = [&] { return canReadEeprom(handle, 0, 1, &byte); };
  EXPECT_EQ(read(), ErrGeneral);

  std::uint32_t answer = AnswerFor(handle, CanEepromLevel1);
  // A right answer for level 1 does not open level 3, and the failed attempt leaves the EEPROM
  // closed.
  EXPECT_EQ(canGetEepromAccess(handle, CanEepromLevel3, &answer), ErrGeneral);
  EXPECT_EQ(read(), ErrGeneral);

  answer = AnswerFor(handle, CanEepromLevel3, 1234);
  EXPECT_EQ(canGetEepromAccess(handle, CanEepromLevel3, &answer), CanOk);
  Device().TakeCalls();
  EXPECT_EQ(read(), CanOk);
  // The first number is the level that was opened, as the 1 in the table of the first test was.
  EXPECT_THAT(Device().TakeCalls(), ElementsAre("ReadEEPROM 3 0 1"));
  // A bad selector is not only refused: it also ends the access that was open, as the next read
  // shows.
  EXPECT_EQ(canGetEepromAccess(handle, 0, &answer), ErrInvalidParameter);
  EXPECT_EQ(read(), ErrGeneral);

  answer = AnswerFor(handle, CanEepromLevel2, 0x56414C32);
  EXPECT_EQ(canGetEepromAccess(handle, CanEepromLevel2, &answer), CanOk);
  EXPECT_EQ(canCloseEepromAccess(handle), CanOk);
  EXPECT_EQ(read(), ErrGeneral);
}

TEST_F(Commands, FlashOnlyADeviceThatIsThereAndIdleOrElseTheFirstDravus) {
  Start({21, kNet});
  EXPECT_EQ(canFlashDevice(61, "a.hex"), ErrGeneral);
  EXPECT_EQ(canFlashDevice(19, "a.hex"), ErrGeneral);
  // Until now device 19 counted as absent, because its nets were not available. From here on it is
  // refused only while a handle is open on one of them.
  Shared().OfNet(kNet).NetAvailable = Shared().OfNet(21).NetAvailable = 1;
  const Handle dravus(21);
  Handle in_use(kNet + 1);
  EXPECT_EQ(canFlashDevice(19, "a.hex"), ErrGeneral);
  // Accepted although a handle is open on net 21, and that net stays available afterwards.
  EXPECT_EQ(canFlashDevice(7, "a.hex"), CanOk);
  EXPECT_TRUE(Shared().OfNet(21).NetAvailable);

  in_use.Close();
  Device().TakeCalls();
  Device().Answer("FlashDevice", ErrFirmwareUpdate);
  // The device's own error reaches the caller, and a failed flash must leave the nets as available
  // as a successful one does.
  EXPECT_EQ(canFlashDevice(19, "b.hex"), ErrFirmwareUpdate);
  EXPECT_THAT(Device().TakeCalls(), ElementsAre("FlashDevice b.hex"));
  EXPECT_TRUE(Shared().OfNet(kNet).NetAvailable);
  Device().Answer("FlashDevice", CanOk);
  EXPECT_EQ(canFlashDevice(19, "c.hex"), CanOk);
  EXPECT_TRUE(Shared().OfNet(kNet).NetAvailable);
}

TEST_F(Commands, AFlashLeavesTheNetsOfItsDeviceToBeOpenedByEveryone) {
  Start();
  EXPECT_EQ(canFlashDevice(DeviceOf(kFirstVirtualNet), "a.hex"), ErrGeneral);
  EXPECT_EQ(TryOpen(kFirstVirtualNet), CanOk);
  EXPECT_EQ(TryOpen(kFirstVirtualNet + 1), CanOk);

  // As a card, which offers its nets only when it has found its hardware.
  Shared().OfNet(kNet).NetOpenPermit = 0;
  Shared().OfNet(kNet).NetAvailable = 1;
  Device().Answer("FlashDevice", CanOk);
  EXPECT_EQ(canFlashDevice(DeviceOf(kNet), "a.hex"), CanOk);
  // Opens although the permit was 0 before the flash, so flashing has to leave the permit set.
  EXPECT_EQ(TryOpen(kNet), CanOk);
}

/// What a device class gets that provides no more than a driver and its channels.
class BareDevice final : public cHWC {
 public:
  BareDevice(DeviceContext& context, DeviceId index) : cHWC(context, index, DeviceType::Peak) {
    // Makes the device responsible for its bridges, so that CmdSetBridgeFilter reaches the base
    // class's refusal instead of the software table.
    HwFilterFlag = true;
  }

  Result OpenDriver() override {
    StartConfigThread();
    SetNets(&NetData::NetAvailable, {1, 1, 1});
    return CanOk;
  }
  std::uint32_t GetChannelCount() override { return 2; }
};

using BaseDevice = ServiceTest;

TEST_F(BaseDevice, RefusesWhatADeviceClassMustProvideAndWhatItMay) {
  constexpr Net kNet = 57;
  StartServiceWith([](DeviceContext& context, DeviceId index) -> std::unique_ptr<cHWC> {
    // With no object for the other indices, the service runs this one device only.
    if (index != DeviceOf(kNet)) return nullptr;
    return std::make_unique<BareDevice>(context, index);
  });
  // Opening sets a bit rate, so it fails with the same result as CmdSetBaudrate in the table
  // below.
  EXPECT_EQ(TryOpen(kNet), ErrNotImplemented);
  EXPECT_EQ(canFlashDevice(DeviceOf(kNet), "a.hex"), ErrGeneral);

  // The base class's defaults, which a device class inherits for whatever it does not override.
  // They are not uniform: the bit rate is ErrNotImplemented, bridges are ErrNotApplicable, most
  // optional operations are ErrGeneral, while the instructions and the hardware check succeed
  // without doing anything.
  const struct {
    CommandCode code;
    Result result;
  } cases[] = {{CmdSetBaudrate, ErrNotImplemented},
               {CmdSetBridgeFilter, ErrNotApplicable},
               {CmdSetTxDelay, ErrGeneral},
               {CmdReadEeprom, ErrGeneral},
               {CmdWriteEeprom, ErrGeneral},
               {CmdGetCanLevel, ErrGeneral},
               {CmdGetCanLevelMode1, ErrGeneral},
               {CmdSetTxTimeout, ErrGeneral},
               {CmdGetHWSerialNumber, ErrGeneral},
               {CmdEnableCanLevelHist, ErrGeneral},
               {CmdBlinkLED, ErrGeneral},
               {CmdSetBaudrateLogging, ErrGeneral},
               {CmdGetBaudrateLogging, ErrGeneral},
               {CmdSetWlanParameter, ErrGeneral},
               {CmdGetWlanParameter, ErrGeneral},
               {CmdSetLiveTraceFilter, ErrGeneral},
               {CmdGetLiveTraceFilter, ErrGeneral},
               {CmdGetLoggingInformation, ErrGeneral},
               {CmdSetLoggingConf, ErrGeneral},
               {CmdStartLogging, ErrGeneral},
               {CmdStopLogging, ErrGeneral},
               {CmdDeleteLogging, ErrGeneral},
               {CmdReplayLogging, ErrGeneral},
               {CmdSetLoggingMarker, ErrGeneral},
               {CmdReadEel, ErrGeneral},
               {CmdFlush, ErrGeneral},
               {CmdInstruction, CanOk},
               {CmdInstruction2, CanOk},
               {CmdCheckBaudrate, 0},
               {CmdCheckHardware, CanOk}};
  for (const auto& [code, result] : cases) {
    CommandBlock command{.CmdNet = kNet, .CmdCode = code, .CmdBlock = {kNet + 1}};
    EXPECT_EQ(CommandSender(Shared(), DeviceOf(kNet)).Send(command), result) << code;
  }
}

}  // namespace
}  // namespace norvalib::test
