/*
 * Changes the bit rate through `canSetBaudrate` on each kind of adapter and checks both sides: the
 * result and status that the caller sees, and the calls and rate that reach the scripted library.
 * Tables cover rates that are taken or refused, requests during the loss of a device, and library
 * calls that fail halfway. In each case the net has to carry traffic again at a known rate
 * afterwards. Single tests then cover what is peculiar to one adapter.
 */
#include "devices/adapters/adapter_test.hpp"

namespace norvalib::test {
namespace {

using ::testing::ElementsAre;

struct BitRates {
  const char* name;
  Net net;

  /// By index: the kbit/s that the library is given, or the refusal.
  std::array<std::int32_t, 10> outcomes;
};

class BitRateTable : public AdapterTest, public ::testing::WithParamInterface<BitRates> {};

TEST_P(BitRateTable, IsFollowedAndARefusalLeavesTheChannelRunning) {
  Start({GetParam().net});
  const Handle handle(GetParam().net, kNoBitRate);
  std::int32_t running = 0, last_set = 0;
  for (std::int32_t index = 0; const std::int32_t outcome : GetParam().outcomes) {
    SCOPED_TRACE(index);
    // A positive outcome is a rate and means success, so `min` makes it 0; a negative one is
    // itself the expected result.
    EXPECT_EQ(canSetBaudrate(handle, index++), std::min(outcome, 0));
    if (outcome > 0) {
      running = outcome;
      last_set = index - 1;
    }
    // This is also checked after a refusal. For Kvaser, index 1 gives -7 and the bus must still
    // run at 1000 kbit/s.
    EXPECT_EQ(bus.BitRate(0), 1000u * running);
  }
  // User timing is expected to fail like the last index, so each row has to end with a refusal.
  EXPECT_EQ(canSetBaudrate(handle, CanBaudUserTiming | 0x011C), GetParam().outcomes.back());

  // None of these refusals has reached the library, so the net runs on at its rate.
  CanStatusBlock status{};
  ASSERT_EQ(canStatus(handle, &status), CanOk);
  // The status holds the index and not the rate: for Kvaser it is 6, the last one accepted, at 50
  // kbit/s.
  EXPECT_EQ(status.baud, static_cast<std::uint32_t>(last_set));
  ExpectTraffic(handle);
}

const BitRates kBitRates[] = {
    {"Vector", kVector, {1000, 800, 500, 250, 125, 100, 50, 20, -7, -7}},
    {"Ixxat", kIxxatCard, {1000, 800, 500, 250, 125, 100, 50, -65536, -65536, -65536}},
    {"Peak", kPeak, {1000, 800, 500, 250, 125, 100, 50, 20, -7, -7}},
    {"Kvaser", kKvaser, {1000, -7, 500, 250, 125, 100, 50, -7, -7, -7}},
    {"Ifak", kIfakPci, {1000, 800, 500, 250, 125, 100, 50, 20, -7, -7}},
    {"Rp1210", kActia, {1000, -7, 500, 250, 125, -7, -7, -7, -7, -7}},
    {"J2534", kJ2534, {1000, 800, 500, 250, 125, 100, 50, 20, 10, -7}},
    {"Plug", kPlug, {1000, -7, 500, 250, 125, -7, -7, -7, -7, -7}},
    {"CanView", kCanView, {1000, 800, 500, 250, 125, -7, 50, 20, 10, -7}},
};
INSTANTIATE_TEST_SUITE_P(Adapters, BitRateTable, ::testing::ValuesIn(kBitRates), kRowName);

struct RefusedRate {
  const char* name;
  Net net;
  std::int32_t baud;
  Result result;
  /// The start of the calls that a change would make.
  const char* change;
  /// Asked while the device is lost, of a device that restarts itself. Made at the end of each
  /// attempt to bring it back, when `lost` is set.
  const char* lost = nullptr;
};

class RefusedBitRate : public AdapterTest, public ::testing::WithParamInterface<RefusedRate> {};

TEST_P(RefusedBitRate, KeepsTheRunningNetAsItWas) {
  const RefusedRate& row = GetParam();
  Start({row.net});
  const Handle owner(row.net);
  const Handle guest(row.net);
  if (row.lost) {
    // A request that came just before the loss finds the net ready, and reaches the device while
    // it is lost. Here the net stays ready after each attempt to bring the device back.
    bus.OnCall(row.lost, [&] { Shared().OfNet(row.net).NetReady = 1; });
    // Only a call made after the unplugging may end the wait below.
    bus.ForgetCalls();
    bus.Set("unplugged", 1);
    ASSERT_TRUE(AwaitCalls(row.lost));
  }
  bus.ForgetCalls();
  EXPECT_EQ(canSetBaudrate(owner, row.baud), row.result);
  EXPECT_THAT(bus.Calls(row.change), ElementsAre());

  CanStatusBlock status{};
  ASSERT_EQ(canStatus(owner, &status), CanOk);
  EXPECT_EQ(status.baud, static_cast<std::uint32_t>(CanBaud500k));
  // The net already has this rate, so the request succeeds even while the device is lost.
  EXPECT_EQ(canSetBaudrate(guest, CanBaud500k), CanOk);
  if (row.lost) {
    bus.ForgetAnswers();
    bus.Set("unplugged", 0);
    // The call that the refused change must not make is now the sign that the device is being set
    // up again.
    ASSERT_TRUE(AwaitCalls(row.change));
  }
  EXPECT_TRUE(Eventually([&] { return bus.BitRate(0) == 500'000u; }));
  ExpectTraffic(owner);
}

const RefusedRate kRefusals[] = {
    {"Ixxat", kIxxatCard, CanBaud20k, ErrGeneral, ""},
    {"KvaserLost", kKvaser, CanBaud250k, ErrAccessFailed, "canSetBusParams", "canUnloadLibrary"},
    {"J2534Lost", kJ2534, CanBaud250k, ErrAccessFailed, "PassThruConnect", "unload"},
};
INSTANTIATE_TEST_SUITE_P(Adapters, RefusedBitRate, ::testing::ValuesIn(kRefusals), kRowName);

struct FailingCall {
  const char* name;
  Net net;
  const char* call;
  Result result;
  // What the library call returns while it is made to fail; `result` is what the caller then gets.
  std::int32_t status = 1;
};

class FailingBitRate : public AdapterTest, public ::testing::WithParamInterface<FailingCall> {};

// The failure may have left the line at the new rate, so the old one has to be set anew.
TEST_P(FailingBitRate, IsReportedAndTheOldRateIsSetAgain) {
  Start({GetParam().net});
  const Handle handle(GetParam().net);
  bus.Answer(GetParam().call, GetParam().status);
  EXPECT_EQ(canSetBaudrate(handle, CanBaud250k), GetParam().result);
  bus.ForgetAnswers();
  // The handle was opened at this same rate. If the service still took it for the running one, it
  // could skip the library and leave the line as the failed call left it.
  EXPECT_EQ(canSetBaudrate(handle, CanBaud500k), CanOk);
  EXPECT_EQ(bus.BitRate(0), 500'000u);
  ExpectTraffic(handle);
}

// `RP1210_ClientConnect` returns a client number, for which the default status of 1 would be
// valid. Its two rows therefore use 128, the first value past the valid range, and a negative
// number.
const FailingCall kFailingCalls[] = {
    {"Vector", kVector, "xlActivateChannel", ErrAccessFailed},
    {"Ixxat", kIxxatUsb, "canControlStart", ErrGeneral},
    {"Peak", kPeak, "CAN_SetHwParam", ErrAccessFailed},
    {"Kvaser", kKvaser, "canBusOn", ErrAccessFailed},
    {"Ifak", kIfakUsb, "isCAN_SetBaud", ErrAccessFailed},
    {"Rp1210Command", kEdl, "RP1210_SendCommand(215", ErrAccessFailed},
    {"Rp1210HighClient", kEdl, "RP1210_ClientConnect", ErrAccessFailed, 128},
    {"Rp1210NegativeClient", kEdl, "RP1210_ClientConnect", ErrAccessFailed, -5},
    {"J2534", kJ2534, "PassThruConnect", ErrAccessFailed},
    {"Plug", kPlug, "DLLInitBaud", ErrAccessFailed},
    {"CanView", kCanView, "SetDeviceCanBaudRate", ErrAccessFailed},
};
INSTANTIATE_TEST_SUITE_P(Adapters, FailingBitRate, ::testing::ValuesIn(kFailingCalls), kRowName);

TEST_F(AdapterTest, EachRp1210ChannelHasItsLibraryDeviceIdAndProtocolText) {
  Start({kEdl, kDpa5, kActia, kAtal, kEdlV3, kEdlV3Fourth});
  // The libraries differ in the text they expect: the rate is in kbit/s or in bit/s, and the
  // channel comes first, last or not at all. The second DPA5 channel gets no rate.
  const std::tuple<Net, std::int32_t, std::string, std::string> rows[] = {
      {kEdl + 1, CanBaud1M, "NXEDL32", "1, CAN:Channel=2,Baud=1000"},
      {kDpa5, CanBaud125k, "DGDPA5SA", "10, CAN:Baud=125"},
      {kDpa5 + 1, CanBaud250k, "DGDPA5SA", "20, CAN"},
      {kActia + 1, CanBaud500k, "ActiaM32", "1, CAN:Baud=500000,Channel=2"},
      {kAtal, 0x100, "Atal32", "1, CAN:Baud=1000000,Channel=1"},
      {kEdlV3 + 2, CanBaud250k, "NEDL3R32", "1, CAN:Channel=3,Baud=250"},
      {kEdlV3Fourth, CanBaud500k, "NEDL3R32", "1, CAN:Channel=4,Baud=500"}};
  for (const auto& [net, baud, library, target] : rows) {
    bus.ForgetCalls();
    // The handle lives for one pass, so each row loads its library and connects anew, even when
    // the row before used the same library.
    const Handle handle(net, {.baud = baud});
    EXPECT_THAT(bus.Calls("load"), ElementsAre("load " + library));
    EXPECT_THAT(bus.Calls("RP1210_ClientC"),
                ElementsAre("RP1210_ClientConnect(" + target + ", 0)"));
  }
  // Without a rate in its text this channel cannot follow a change: it opened at 250k above and
  // refuses 500k.
  EXPECT_EQ(canSetBaudrate(Handle(kDpa5 + 1, kNoBitRate), CanBaud500k), ErrInvalidParameter);
  EXPECT_EQ(TryOpen(kActia + 2), ErrNetNotAvailable);
  EXPECT_EQ(TryOpen(kEdlV3Fourth + 1), ErrNetNotAvailable);
}

TEST_F(AdapterTest, VectorTakesAnyStatusOfAPortOpenAsFailure) {
  Start({kVector});
  // Opened without a rate, the handle leaves the port to be opened by `canSetBaudrate`, when the
  // failing answer is in place.
  const Handle handle(kVector, kNoBitRate);
  bus.Answer("xlOpenPort", 255);
  EXPECT_EQ(canSetBaudrate(handle, CanBaud500k), ErrGeneral);
  bus.ForgetAnswers();
  EXPECT_EQ(canSetBaudrate(handle, CanBaud500k), CanOk);
}

TEST_F(AdapterTest, IxxatClosesItsHandlesBeforeItOpensThemAgain) {
  Start({kIxxatUsb});
  const Handle handle(kIxxatUsb);
  bus.ForgetCalls();
  ASSERT_EQ(canSetBaudrate(handle, CanBaud250k), CanOk);
  Texts calls = bus.Calls();
  // Only the start of the sequence matters here. The device is closed last, after the channel and
  // the control that belong to it.
  calls.resize(3);
  EXPECT_THAT(calls, ElementsAre("canChannelClose(7)", "canControlClose(8)", "vciDeviceClose(6)"));
}

TEST_F(AdapterTest, PeakClearsLeftoversAndKeepsItsClientThroughABitRateChange) {
  // Client 32 and net 32 bear the adapter's own names and have to go. Client 1 and net 1 stay; the
  // name of net 1 differs only by its last character, so names must be compared whole.
  bus.Set("client 1", "SOMEBODY_ELSE");
  bus.Set("client 32", "NORVALIB_APP_PEAK_U");
  bus.Set("net 1", "NORVALIB_NET_PEAK_U2");
  bus.Set("net 32", "NORVALIB_NET_PEAK_U");
  Start({kPeak});
  const Handle handle(kPeak);
  ASSERT_EQ(canSetBaudrate(handle, 1 << 30 | CanBaud100k), CanOk);
  // The removal of net 2 comes from the rate change, which registers it again as the first free
  // handle. The client is not removed for that.
  EXPECT_THAT(bus.Calls("CAN_Remove"),
              ElementsAre("CAN_RemoveClient(32)", "CAN_RemoveNet(32)", "CAN_RemoveNet(2)"));
  EXPECT_EQ(bus.Calls("CAN_RegisterNet").back(),
            "CAN_RegisterNet(2, NORVALIB_NET_PEAK_U, 3, 432F)");
  EXPECT_EQ(bus.Calls("CAN_SetHwParam").back(), "CAN_SetHwParam(3, 49, 1)");
  ExpectTraffic(handle);
}

TEST_F(AdapterTest, PeakNeedsAFreeNetHandleAndItsHardware) {
  // With all 32 handles taken, the adapter has to give up before it tries to register a net.
  for (int net = 1; net <= 32; ++net) bus.Set("net " + std::to_string(net), "TAKEN");
  Start({kPeak});
  const Handle handle(kPeak, kNoBitRate);
  EXPECT_EQ(canSetBaudrate(handle, CanBaud500k), ErrAccessFailed);
  EXPECT_THAT(bus.Calls("CAN_RegisterNet"), ElementsAre());
  // The handles are still taken, but missing hardware takes precedence in the result.
  bus.Set("usb hardware", 0);
  EXPECT_EQ(canSetBaudrate(handle, CanBaud500k), ErrDeviceNotReady);
}

TEST_F(AdapterTest, CanViewClosesAConnectionThatItCannotSetUp) {
  Start({kCanView});
  const Handle handle(kCanView, kNoBitRate);
  bus.Answer("SetEchoTransmitMessage", -1);
  EXPECT_EQ(canSetBaudrate(handle, CanBaud500k), ErrAccessFailed);
  // The failing call comes after the connection is made, so the port has to be released before the
  // error is returned.
  EXPECT_EQ(bus.Calls().back(), "CloseDeviceConnection(COM5, CANview USB)");
  bus.ForgetAnswers();
  EXPECT_EQ(canSetBaudrate(handle, CanBaud500k), CanOk);
  ExpectTraffic(handle);
}

}  // namespace
}  // namespace norvalib::test
