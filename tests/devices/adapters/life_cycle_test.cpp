#include "base/process_clock.hpp"
#include "devices/adapters/adapter_test.hpp"
#include "faults/fault_run.hpp"

namespace norvalib::test {
namespace {

using ::testing::ElementsAre;

struct Transcript {
  const char* name;
  Net net;

  /// From the service's start, over an open at 500 kbit/s and one frame, to the close.
  const char* calls;
};

class LibraryCalls : public AdapterTest, public ::testing::WithParamInterface<Transcript> {};

TEST_P(LibraryCalls, ComeInOrderWithTheirArguments) {
  Start({GetParam().net});
  ExpectTraffic(Handle(GetParam().net));
  std::string calls;
  for (const std::string& call : bus.Calls()) calls += '\n' + call;
  EXPECT_EQ(calls, GetParam().calls);
}

const Transcript kTranscripts[] = {
    {"Vector", kVector, R"(
load vxlapi
xlOpenDriver()
xlGetChannelMask(15, 0, 0)
xlGetChannelMask(15, 0, 0)
xlOpenPort(xlCANcontrol, 0, 1, 256, 3, 1)
xlSetNotification(10, 1)
xlCanSetChannelBitrate(10, 100000000)
xlActivateChannel(10, 100000000, 1, 8)
xlCanTransmit(10, 100000000)
xlDeactivateChannel(10, 100000000)
xlClosePort(10))"},
    {"Ixxat", kIxxatUsb, R"(
load vcinpl
unload
load vcinpl
vciEnumDeviceOpen()
vciEnumDeviceClose(5)
unload
load vcinpl
vciEnumDeviceOpen()
vciEnumDeviceClose(5)
vciDeviceOpen(0200000000000000)
canChannelOpen(6, 0, 0)
canChannelInitialize(7, 1024, 1, 128, 1)
canChannelActivate(7, 1)
canControlOpen(6, 0)
canControlInitialize(8, 3, 001C)
canControlSetAccFilter(8, 0, 0, 0)
canControlSetAccFilter(8, 1, 0, 0)
canControlStart(8, 1)
canChannelSendMessage(7, FFFFFFFF)
canChannelClose(7)
canControlClose(8)
vciDeviceClose(6)
unload)"},
    {"Peak", kPeak, R"(
load CanApi2
CAN_SetDeviceName(pcan_usb)
CAN_RegisterClient(NORVALIB_APP_PEAK_U, 0)
CAN_SetClientParam(9, 26, 1)
CAN_SetClientParam(9, 28, 1)
CAN_SetDeviceName(pcan_usb)
CAN_RegisterNet(1, NORVALIB_NET_PEAK_U, 3, 001C)
CAN_SetHwParam(3, 49, 0)
CAN_ConnectToNet(9, NORVALIB_NET_PEAK_U)
CAN_SetClientParam(9, 53, 1)
CAN_RegisterMsg(9, 1, 0000000002, FFFFFF1F02)
CAN_RegisterMsg(9, 1, 0000000003, FFFFFF1F03)
CAN_Write(9, 1, 0000000000000000)
CAN_DisconnectFromNet(9, 1)
CAN_RemoveNet(1)
CAN_RemoveClient(9))"},
    {"Kvaser", kKvaser, R"(
load canlib32
canInitializeLibrary()
canUnloadLibrary()
canInitializeLibrary()
canOpenChannel(2, 80)
canIoCtl(20, 14)
canIoCtl(20, 7)
canOpenChannel(3, 80)
canIoCtl(21, 14)
canIoCtl(21, 7)
canSetBusParams(20, -2, 0)
canBusOn(20)
canIoCtl(20, 10)
canIoCtl(20, 11)
canWrite(20, 4)
canBusOff(20)
canClose(20)
canBusOff(21)
canClose(21)
canUnloadLibrary())"},
    {"Ifak", kIfakUsb, R"(
load isCANdrv
isCAN_DeviceInitEx(4, 0)
isCAN_StartMessageHandler(4)
isCAN_SetBaud(4, 7)
isCAN_TransmitMessageEx(4, 1234)
isCAN_CloseDevice(4))"},
    {"Rp1210", kEdl, R"(
load NXEDL32
RP1210_ClientConnect(1, CAN:Channel=1,Baud=500, 0)
RP1210_SendCommand(16, 30, 01)
RP1210_SendCommand(215, 30, 0232)
RP1210_SendCommand(3, 30, )
RP1210_SendMessage(30, 01000012340506, 0, 1)
RP1210_ClientDisconnect(30)
unload)"},
    {"J2534", kJ2534, R"(
load VMK44J32_2
PassThruOpen(first)
PassThruReadVersion(7)
PassThruConnect(7, 9000, 80000800, 500000)
PassThruConnect(7, 9000, 80000800, 500000)
PassThruStartMsgFilter(2, 1, 0)
PassThruStartMsgFilter(2, 1, 100)
PassThruStartMsgFilter(2, 1, 4000000)
PassThruStartMsgFilter(2, 1, 4000100)
PassThruStartMsgFilter(2, 1, 2000000)
PassThruStartMsgFilter(2, 1, 2000100)
PassThruStartMsgFilter(2, 1, 6000000)
PassThruStartMsgFilter(2, 1, 6000100)
PassThruWriteMsgs(1, 1, 0)
PassThruDisconnect(2)
PassThruDisconnect(1)
PassThruClose(7)
unload)"},
    {"Plug", kPlug, R"(
load VMKWDX
DLLOpenDriver()
DLLSetRxCallback()
DLLCheckIfHardwareExist(0)
DLLCloseHardware()
DLLOpenHardware()
DLLInitBaud(0)
DLLTransmit()
DLLCloseHardware())"},
    {"CanView", kCanView, R"(
load RMsys_ComDeviceDriver_CANviewUsb
DLL_Init(0, 0)
OpenDeviceConnection(COM5, CANview USB, 2000, 0, 115200, None, None, 8, 1, 13)
SetDeviceCanBaudRate(COM5, 500, 0)
SetDeviceOutput(COM5, 1)
InitCallBackProc(COM5)
SetCANChannelID(COM5, 0, 0, 0, 1)
SetCANChannelMask(COM5, 0, 0, 0, 1)
SetCANChannelID(COM5, 1, 0, 1, 1)
SetCANChannelMask(COM5, 1, 0, 1, 1)
SetEchoTransmitMessage(COM5, 1)
CanMessageTransmit(COM5, 2, 0)
ResetCanController(COM5, 0)
ResetDevice(COM5)
CloseDeviceConnection(COM5, CANview USB)
unload)"},
};
INSTANTIATE_TEST_SUITE_P(Adapters, LibraryCalls, ::testing::ValuesIn(kTranscripts), kRowName);

TEST_F(AdapterTest, AStartThatTheLibraryRefusesIsUndoneAndCanBeTriedAgain) {
  const std::tuple<Net, std::string, Result, std::string> rows[] = {
      {kPeak, "CAN_SetClientParam(9, 28", ErrAccessFailed, "CAN_RemoveClient(9)"},
      {kKvaser, "canIoCtl(21, 7", ErrAccessFailed, "canUnloadLibrary()"},
      {kIfakPci, "isCAN_StartMessageHandler", ErrAccessFailed, "isCAN_CloseDevice(3)"},
      {kPlug, "DLLOpenHardware", ErrAccessFailed, "DLLOpenHardware()"},
      {kJ2534, "PassThruReadVersion", 7, "unload"},
      {kCanView, "DLL_Init", ErrDriverNotLoadable, "unload"}};
  for (const auto& [net, call, result, last_call] : rows) {
    SCOPED_TRACE(call);
    Start({net});
    bus.Answer(call, 7);
    EXPECT_EQ(TryOpen(net), result);
    EXPECT_EQ(bus.Calls().back(), last_call);
    EXPECT_FALSE(Shared().OfNet(net).NetOnline);
    bus.ForgetAnswers();
    ExpectTraffic(Handle(net));
  }
}

TEST_F(AdapterTest, IxxatsCloseEndsASendThatWaitsForRoom) {
  Start({kIxxatUsb});
  Handle handle(kIxxatUsb);
  bus.Set("fifo full", 1);
  handle.Write(Standard(1));
  ASSERT_TRUE(AwaitCalls("canChannelSendMessage"));
  handle.Close();
  EXPECT_EQ(bus.Calls().back(), "unload");
}

TEST_F(AdapterTest, ALibraryStaysLoadedWhileAThreadHangsInIt) {
  Start({kEdl});
  bus.Set("reads hang", 1);
  Handle stuck(kEdl);
  ASSERT_TRUE(AwaitCalls("hanging read"));
  stuck.Close();
  EXPECT_EQ(bus.Calls().back(), "RP1210_ClientDisconnect(30)");

  bus.Set("reads hang", 0);
  ExpectTraffic(Handle(kEdl));
  EXPECT_EQ(bus.Calls().back(), "unload");
}

TEST_F(AdapterTest, KvaserRestartsWithTheBitRatesOfItsOpenNets) {
  Start({kKvaser});
  const Handle first(kKvaser, {.baud = CanBaud125k});
  Handle second(kKvaser + 1);
  for (const std::uint32_t second_rate : {500'000, 0}) {
    bus.ForgetCalls();
    bus.Set("unplugged", 1);
    ASSERT_TRUE(AwaitCalls("canUnloadLibrary"));
    EXPECT_EQ(StatusBits(first), CanStatusNotReady);
    bus.Set("unplugged", 0);
    ASSERT_TRUE(Eventually([&] { return StatusBits(first) == 0; }));
    EXPECT_EQ(bus.BitRate(0), 125'000u);
    EXPECT_EQ(bus.BitRate(1), second_rate);
    ExpectTraffic(first);
    second.Close();
  }
}

// The failure may have left the channel at either rate, so none of them is the net's.
TEST_F(AdapterTest, KvaserRestartsANetWhoseBitRateChangeFailedOffTheBus) {
  Start({kKvaser});
  const Handle handle(kKvaser);
  bus.Answer("canBusOn", -3);
  ASSERT_EQ(canSetBaudrate(handle, CanBaud250k), ErrAccessFailed);
  bus.ForgetAnswers();
  bus.ForgetCalls();
  bus.Set("unplugged", 1);
  ASSERT_TRUE(AwaitCalls("canUnloadLibrary"));
  bus.Set("unplugged", 0);
  ASSERT_TRUE(Eventually([&] { return StatusBits(handle) == 0; }));
  EXPECT_EQ(bus.BitRate(0), 0u);
  ASSERT_EQ(canSetBaudrate(handle, CanBaud500k), CanOk);
  EXPECT_EQ(bus.BitRate(0), 500'000u);
  ExpectTraffic(handle);
}

TEST_F(AdapterTest, ALastCloseWhileTheDeviceIsLostEndsTheRecoveryAndDropsQueuedFrames) {
  for (const auto& [net, attempt] : {std::pair{kKvaser, "canUnloadLibrary"}, {kJ2534, "unload"}}) {
    Start({net});
    Handle handle(net);
    bus.ForgetCalls();
    bus.Answer("canWrite", -3);
    bus.Set("room", 0);
    handle.Write(NumberedFrames(30));
    bus.Set("unplugged", 1);
    ASSERT_TRUE(AwaitCalls(attempt));
    handle.Close();
    EXPECT_FALSE(Shared().OfNet(net).NetOnline);

    const std::size_t sent = bus.Sent(0).size();
    bus.ForgetAnswers();
    bus.Set("room", 10);
    bus.Set("unplugged", 0);
    ASSERT_TRUE(Eventually([net = net] { return TryOpen(net) == CanOk; }));
    ExpectTraffic(Handle(net));
    EXPECT_EQ(bus.Sent(0).size(), sent + 1);
  }
}

class ClosedNetTest : public AdapterTest {
 protected:
  /// The net's next owner writes a frame: the first channel's line has carried that frame and
  /// ExpectTraffic's since the service started, and nothing else.
  void ExpectOnlyTheNextOwnersFrames(Net net) {
    const Handle again(net);
    again.Write(Standard(0x200, {0xB0}));
    ExpectTraffic(again);
    EXPECT_TRUE(
        SameFrames(bus.Sent(0), FrameList{Standard(0x200, {0xB0}), Extended(0x1234, {5, 6})}));
  }
};

class KvaserTest : public ClosedNetTest {
 protected:
  /// Until the restart has failed once.
  [[nodiscard]] bool LoseDevice() {
    bus.ForgetCalls();
    bus.Set("unplugged", 1);
    return AwaitCalls("canUnloadLibrary");
  }

  /// Each write on the first channel stays inside the library until ReleaseWrites. ForgetAnswers
  /// ends that.
  void HoldWrites() {
    bus.OnCall("canWrite(20", [this] { released_.Wait(kPatience); });
  }
  void ReleaseWrites() const { released_.Set(); }

 private:
  const NamedEvent released_ = NamedEvent::Unnamed(ResetMode::Manual);
};

// The library holds the closed net's write, and refuses the frame once it lets it go. Meanwhile
// the other net's commands are served, and afterwards the frame is not offered again.
TEST_F(KvaserTest, ALastCloseDoesNotWaitForAWriteThatTheLibraryHolds) {
  Start({kKvaser});
  const Handle other(kKvaser + 1);
  Handle handle(kKvaser);
  bus.Answer("canWrite(20", -3);
  HoldWrites();
  bus.ForgetCalls();
  handle.Write(Standard(0x100, {0xA0}));
  ASSERT_TRUE(AwaitCalls("canWrite"));
  handle.Close();
  EXPECT_EQ(canSetBaudrate(other, CanBaud250k), CanOk);
  EXPECT_EQ(bus.BitRate(1), 250'000u);

  ReleaseWrites();
  bus.ForgetAnswers();
  ExpectOnlyTheNextOwnersFrames(kKvaser);
}

// The second outage comes while the library refuses the frame again after the first.
TEST_F(KvaserTest, SendsTheFrameInHandFirstOnceTheDeviceIsBack) {
  for (const int outages : {1, 2}) {
    SCOPED_TRACE(outages);
    Start({kKvaser});
    const Handle handle(kKvaser);
    bus.Answer("canWrite", -3);
    bus.ForgetCalls();
    const std::size_t before = bus.Sent(0).size();
    handle.Write(NumberedFrames(3));
    ASSERT_TRUE(AwaitCalls("canWrite", 2));
    for (int outage = 1; outage < outages; ++outage) {
      ASSERT_TRUE(LoseDevice());
      bus.Set("unplugged", 0);
      ASSERT_TRUE(Eventually([&] { return StatusBits(handle) == 0; }));
      ASSERT_TRUE(AwaitCalls("canWrite", 2));
    }
    ASSERT_TRUE(LoseDevice());

    bus.ForgetAnswers();
    bus.Set("unplugged", 0);
    ASSERT_TRUE(Eventually([&] { return StatusBits(handle) == 0; }));
    ASSERT_TRUE(AwaitSent(0, before + 3));
    handle.Write(Numbered(3));
    ASSERT_TRUE(AwaitSent(0, before + 4));
    const FrameList sent = bus.Sent(0);
    EXPECT_TRUE(SameFrames(Frames(sent).subspan(before), NumberedFrames(4)));
  }
}

enum class Outage {
  None,
  BeforeTheClose,
  /// Comes while the library holds the write of the first frame, which it refuses only once the
  /// restart has asked the transmitter to stop: the thread then keeps the frame, as for the
  /// device's return, unless the net has been closed since it was taken.
  AfterTheClose,
};

struct RealStop {
  const char* name;
  bool device_runs_on;  ///< With a handle on the other net.
  Outage outage;
  /// The frames are written on a virtual net joined with the net, which stays open. Its write
  /// succeeds, but what it copied into the net's queue goes with the net's last close.
  bool coupled = false;
};

class KvaserStop : public KvaserTest, public ::testing::WithParamInterface<RealStop> {};

// The owner's first frame is in the transmitter's hands, refused by the library, and the second
// waits behind it. Once the net's last close or the device's stop has come, neither goes out:
// not while the device runs on, not after it is lost and back, not before the next owner's.
TEST_P(KvaserStop, SendsNoFrameOfTheClosedNet) {
  const Outage outage = GetParam().outage;
  Start({kKvaser, kFirstVirtualNet});
  std::optional<Handle> other;
  if (GetParam().device_runs_on) other.emplace(kKvaser + 1);
  Handle handle(kKvaser);
  std::optional<Handle> coupled;
  if (GetParam().coupled) {
    ASSERT_EQ(canSetVirtual(kKvaser, kFirstVirtualNet, CanCouplingJoin), CanOk);
    coupled.emplace(kFirstVirtualNet);
  }
  bus.Answer("canWrite", -3);
  if (outage == Outage::AfterTheClose) HoldWrites();
  bus.ForgetCalls();
  (coupled ? *coupled : handle).Write(FrameList{Standard(0x100, {0xA0}), Standard(0x101, {0xA1})});
  ASSERT_TRUE(AwaitCalls("canWrite", outage == Outage::AfterTheClose ? 1 : 2));
  if (outage == Outage::BeforeTheClose) {
    ASSERT_TRUE(LoseDevice());
  }
  handle.Close();
  if (outage == Outage::AfterTheClose) {
    bus.ForgetCalls();
    bus.Set("unplugged", 1);
    // The restart closes the channel once it has given up waiting for the transmitter to stop.
    ASSERT_TRUE(AwaitCalls("canClose(20"));
    ReleaseWrites();
    ASSERT_TRUE(AwaitCalls("canUnloadLibrary"));
  }

  bus.ForgetAnswers();
  bus.Set("unplugged", 0);
  if (other) {
    ASSERT_TRUE(Eventually([&] { return StatusBits(*other) == 0; }));
  }
  ExpectOnlyTheNextOwnersFrames(kKvaser);
}

const RealStop kRealStops[] = {
    {"LastCloseOfTheNet", true, Outage::BeforeTheClose},
    {"LastCloseOfTheNetThenAnOutage", true, Outage::AfterTheClose},
    {"LastCloseOfTheNetWithoutAnOutage", true, Outage::None},
    {"LastCloseOfTheNetWithACoupledNetsFrames", true, Outage::None, true},
    {"StopOfTheDevice", false, Outage::None},
};
INSTANTIATE_TEST_SUITE_P(Adapters, KvaserStop, ::testing::ValuesIn(kRealStops), kRowName);

struct Rp1210Stop {
  const char* name;
  bool queued;  ///< A second frame waits behind the one that the library refuses.
};

class Rp1210StopTest : public ClosedNetTest, public ::testing::WithParamInterface<Rp1210Stop> {};

// The library refuses the owner's first frame, which the transmitter keeps offering, and a second
// may wait behind it. Once the net's last close has come, neither goes out: not while the other net
// keeps the device running, not before the next owner's.
TEST_P(Rp1210StopTest, SendsNoFrameOfTheClosedNet) {
  Start({kEdl});
  const Handle other(kEdl + 1);
  Handle handle(kEdl);
  bus.Answer("RP1210_SendMessage(30", 7);
  bus.ForgetCalls();
  const FrameList frames = {Standard(0x100, {0xA0}), Standard(0x101, {0xA1})};
  handle.Write(Frames(frames).first(GetParam().queued ? 2 : 1));
  ASSERT_TRUE(AwaitCalls("RP1210_SendMessage(30", 2));
  handle.Close();

  bus.ForgetAnswers();
  // The transmitter polls the status only between its offers of a frame, or once it has none.
  bus.Set("note status", 1);
  bus.ForgetCalls();
  ASSERT_TRUE(AwaitCalls("RP1210_GetHardwareStatus(30"));
  EXPECT_THAT(bus.Sent(0), ElementsAre());
  ExpectOnlyTheNextOwnersFrames(kEdl);
}

const Rp1210Stop kRp1210Stops[] = {
    {"FrameInHandAtTheLastCloseOfTheNet", false},
    {"QueuedFrameAtTheLastCloseOfTheNet", true},
};
INSTANTIATE_TEST_SUITE_P(Adapters, Rp1210StopTest, ::testing::ValuesIn(kRp1210Stops), kRowName);

struct BridgeToAClosedNet {
  const char* name;
  Net device;           ///< Its second net bridges to its first.
  const char* refused;  ///< The library's write on the first line.
  /// Device time in 100 µs, for a device that bridges a frame only once its clock is synchronised.
  std::uint64_t per_unit = 0;
  bool outage =
      false;  ///< The device is lost while the frame is in hand, and back after the close.
};

class BridgedFrames : public KvaserTest, public ::testing::WithParamInterface<BridgeToAClosedNet> {
 protected:
  void Arrive(std::uint32_t id) {
    bus.Inject(1, BusFrame{.id = id, .time = ProcessTime() * GetParam().per_unit});
  }
};

// A bridge outlives the handles of its target, so the target net's last close drops nothing that
// the bridge forwarded: neither the frame that the library refuses, nor the one queued behind it.
TEST_P(BridgedFrames, GoOutOnceAndInOrderAfterTheLastCloseOfTheirTarget) {
  const Net target = GetParam().device;
  Start({target});
  const Handle source(target + 1, {.open_flags = CanOpenKeepSyncMark});
  if (GetParam().per_unit != 0) {
    const auto in_step = [&] {
      Arrive(0x7FF);
      return (source.Read(1).at(0).type & CanTypeUnsynchronised) == 0;
    };
    ASSERT_TRUE(WaitUntil(in_step, kPatience, 50ms));
  }
  auto handle = std::make_unique<Handle>(target);
  ASSERT_EQ(canSetBridgeFilter(source, *handle, 0, 0, 0), CanOk);
  bus.Answer(GetParam().refused, -1);
  bus.ForgetCalls();
  Arrive(0x300);
  Arrive(0x301);
  ASSERT_TRUE(AwaitCalls(GetParam().refused, 2));
  if (GetParam().outage) {
    ASSERT_TRUE(LoseDevice());
  }
  handle.reset();

  bus.ForgetAnswers();
  bus.Set("unplugged", 0);
  Arrive(0x302);
  Arrive(0x303);
  ASSERT_TRUE(Eventually([&] {
    const FrameList line = bus.Sent(0);
    return !line.empty() && line.back() == Standard(0x303);
  }));
  EXPECT_THAT(bus.Sent(0),
              ElementsAre(Standard(0x300), Standard(0x301), Standard(0x302), Standard(0x303)));
}

const BridgeToAClosedNet kBridgesToAClosedNet[] = {
    {"Kvaser", kKvaser, "canWrite(20"},
    {"KvaserLostWithTheFrameInHand", kKvaser, "canWrite(20", 0, true},
    {"Rp1210", kEdl, "RP1210_SendMessage(30", 5},
};
INSTANTIATE_TEST_SUITE_P(Adapters, BridgedFrames, ::testing::ValuesIn(kBridgesToAClosedNet),
                         kRowName);

/// Kvaser's second net bridges to its first, whose sessions write, are closed and opened again
/// while the library refuses writes or the device is lost, in an order drawn at random.
class KvaserSessions : public KvaserTest {
 protected:
  static constexpr std::uint32_t kBridgedId = 0x500;

  // The handles go while the service runs: a close after its end would bring up another one.
  void TearDown() override {
    handle_.reset();
    source_.reset();
    KvaserTest::TearDown();
  }

  struct Session {
    std::uint32_t id;
    std::uint8_t written = 0;
    std::optional<std::size_t> closed_at;  ///< The length of the line when the close returned.
  };

  void Play(std::uint32_t seed) {
    std::mt19937 random(seed);
    handle_.reset();
    source_.reset();
    sessions_.clear();
    bridged_ = 0;
    refused_ = lost_ = false;
    bus.ForgetAnswers();
    bus.Set("unplugged", 0);
    start_ = bus.Sent(0).size();
    Start({kKvaser});
    source_.emplace(kKvaser + 1);
    Open();
    ASSERT_EQ(canSetBridgeFilter(*source_, *handle_, 0, 0, 0), CanOk);
    for (int event = 0; event < kEvents; ++event) Apply(random() % 7, random() % 3 + 1);
    Settle();
  }

  /// Each bridged frame once and in order; of each session a prefix of what it wrote, in order,
  /// none after its close, and all of it from a session that is still open.
  void ExpectEachFrameWithItsNet() {
    const FrameList line = bus.Sent(0);
    std::vector<std::uint8_t> bridged;
    for (const CanMessage& frame : std::span(line).subspan(start_)) {
      if (frame.id == kBridgedId) bridged.push_back(frame.data[0]);
    }
    EXPECT_EQ(bridged.size(), bridged_);
    for (std::size_t n = 0; n < bridged.size(); ++n) ASSERT_EQ(bridged[n], n) << "bridged " << n;
    for (const Session& session : sessions_) {
      std::uint8_t next = 0;
      for (std::size_t at = start_; at < line.size(); ++at) {
        if (line[at].id != session.id) continue;
        ASSERT_EQ(line[at].data[0], next++) << "session " << session.id << " at " << at;
        ASSERT_LT(at, session.closed_at.value_or(line.size())) << "session " << session.id;
      }
      if (!session.closed_at) {
        EXPECT_EQ(next, session.written) << "session " << session.id;
      }
    }
  }

 private:
  static constexpr int kEvents = 40;

  void Apply(std::uint32_t kind, std::uint32_t count) {
    switch (kind) {
      case 0:
        if (handle_ && !lost_) {
          Session& session = sessions_.back();
          for (std::uint32_t n = 0; n < count; ++n) {
            handle_->Write(Standard(session.id, {session.written++}));
          }
        }
        break;
      case 1:
        if (!lost_) Bridge();
        break;
      case 2:
        refused_ = !refused_;
        if (refused_) bus.Answer("canWrite(20", -1);
        if (!refused_) bus.ForgetAnswers();
        break;
      case 3:
        if (!lost_) lost_ = LoseDevice();
        break;
      case 4:
        if (lost_) ComeBack();
        break;
      case 5:
        if (handle_) Close();
        break;
      default:
        if (!handle_ && !lost_) Open();
        break;
    }
  }

  /// Once distributed on the second net, the frame is in the bridge's queue.
  void Bridge() {
    bus.Inject(1, FrameList{Standard(kBridgedId, {bridged_++})});
    EXPECT_EQ(source_->Read(1).size(), 1u);
  }

  void ComeBack() {
    bus.Set("unplugged", 0);
    lost_ = !Eventually([&] { return StatusBits(*source_) == 0; });
  }

  void Open() {
    handle_.emplace(kKvaser);
    sessions_.push_back({static_cast<std::uint32_t>(0x100 + sessions_.size())});
  }

  void Close() {
    handle_.reset();
    sessions_.back().closed_at = bus.Sent(0).size();
  }

  /// Until the last bridged frame, and the open session's last frame, are on the line.
  void Settle() {
    bus.ForgetAnswers();
    if (lost_) ComeBack();
    Bridge();
    if (handle_) handle_->Write(Standard(sessions_.back().id, {sessions_.back().written++}));
    const auto holds = [&](std::uint32_t id, std::uint8_t last) {
      const FrameList line = bus.Sent(0);
      return std::ranges::any_of(std::span(line).subspan(start_), [&](const CanMessage& frame) {
        return frame.id == id && frame.data[0] == last;
      });
    };
    ASSERT_TRUE(Eventually([&] {
      return holds(kBridgedId, bridged_ - 1) &&
             (!handle_ || holds(sessions_.back().id, sessions_.back().written - 1));
    }));
  }

  std::optional<Handle> source_, handle_;
  std::vector<Session> sessions_;
  std::uint8_t bridged_ = 0;
  bool refused_ = false, lost_ = false;
  std::size_t start_ = 0;  ///< Where the round's frames begin on the line.
};

TEST_F(KvaserSessions, RandomSequencesSendEachFrameOnlyForItsNet) {
  std::mt19937 seeds = SeededRandom();
  for (int round = Rounds(12, 200); round > 0; --round) {
    const std::uint32_t seed = seeds();
    SCOPED_TRACE(seed);
    Play(seed);
    ExpectEachFrameWithItsNet();
    if (HasFatalFailure() || HasNonfatalFailure()) break;
  }
}

// The pauses before a frame are shared by both channels, so the closed net's frame waits in the
// transmitter's hands while the other channel's write is inside the library.
TEST_F(AdapterTest, VectorSendsNoFrameOfAClosedNetThatWaitedForTheOtherChannel) {
  Start({kVector});
  const Handle other(kVector + 1);
  auto handle = std::make_unique<Handle>(kVector);
  const NamedEvent released = NamedEvent::Unnamed(ResetMode::Manual);
  bus.OnCall("xlCanTransmit(11", [&released] { released.Wait(kPatience); });
  other.Write(Standard(0x111));
  ASSERT_TRUE(AwaitCalls("xlCanTransmit(11"));
  handle->Write(NumberedFrames(3));
  const auto& taken = Shared().OfNet(kVector).NetBusloadCounts.standard_frames;
  ASSERT_TRUE(Eventually([&] { return taken == 1; }));
  handle.reset();

  released.Set();
  bus.ForgetAnswers();
  ASSERT_TRUE(AwaitSent(1, 1));
  const Handle again(kVector);
  again.Write(Standard(0x200, {0xB0}));
  ExpectTraffic(again);
  EXPECT_TRUE(
      SameFrames(bus.Sent(0), FrameList{Standard(0x200, {0xB0}), Extended(0x1234, {5, 6})}));
}

TEST_F(AdapterTest, KvasersOneChannelCardHasNoSecondNet) {
  bus.Set("card type", 48);
  Start({kKvaser});
  EXPECT_EQ(TryOpen(kKvaser + 1), ErrNetNotAvailable);
  const Handle handle(kKvaser);
  EXPECT_EQ(TryOpen(kKvaser + 1), ErrNetNotAvailable);
  EXPECT_THAT(bus.Calls("canOpenChannel(3"), ElementsAre());
  ExpectTraffic(handle);
}

}  // namespace
}  // namespace norvalib::test
