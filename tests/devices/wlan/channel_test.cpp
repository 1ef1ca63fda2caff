// The reliable channel, the mailboxes and the decoders, without a socket.

#include "devices/wlan/doip_protocol.hpp"
#include "devices/wlan/inner_protocol.hpp"
#include "devices/wlan/mailboxes.hpp"
#include "devices/wlan/reliable_channel.hpp"
#include "devices/wlan/uds_protocol.hpp"
#include "sim/simulated_hardware.hpp"
#include "wlan_support.hpp"

namespace norvalib::test {
namespace {

using namespace wlan;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

ByteList Words(std::initializer_list<std::uint32_t> words) {
  ByteList bytes;
  for (const std::uint32_t word : words) AppendLittle<std::uint32_t>(bytes, word);
  return bytes;
}

ByteList KeepAlive(std::uint32_t number) { return Words({0, number, 0}); }
ByteList Retransmit(std::uint32_t number) { return Words({2, number}); }
ByteList Data(std::uint32_t number, const ByteList& payload = {0x63}) {
  return Words({1, number, 0, static_cast<std::uint32_t>(payload.size())}) + payload;
}

class Ordering : public ::testing::Test {
 protected:
  /// True when the frame makes the host ask for a missing one.
  bool Receive(const ByteList& frame) {
    if (!channel.IsInOrder(DecodeInnerFrame(frame).value())) return channel.Store(frame);
    Handle(frame);
    HandleStored();
    return channel.HasGap();
  }

  void AskFor(Millis duration) {
    for (; duration > 0ms; duration -= 10ms) {
      channel.PassTime(10ms);
      HandleStored();
    }
  }

  void HandleStored() {
    while (const auto frame = channel.TakeStored()) {
      losses += channel.TakeLoss();
      Handle(*frame);
    }
  }

  void Handle(const ByteList& frame) {
    channel.Advance();
    handled.push_back(frame);
  }

  ReliableChannel channel{Limits().announced_frame};
  std::vector<ByteList> handled;
  int losses = 0;  ///< Data frames that an announcement stood in for.
};

TEST_F(Ordering, FillsAGapAndThenStopsAskingDespiteDuplicates) {
  for (const std::uint32_t early : {3, 2, 3, 2}) EXPECT_TRUE(Receive(Data(early)));
  EXPECT_THAT(channel.RetransmitRequest(), ElementsAreArray(Hex("02000000 01000000")));
  EXPECT_FALSE(Receive(Data(1)));
  EXPECT_FALSE(Receive(Data(2)));
  EXPECT_FALSE(Receive(KeepAlive(3)));
  EXPECT_FALSE(channel.HasGap());
  EXPECT_THAT(handled, ElementsAre(Data(1), Data(2), Data(3)));
  EXPECT_THAT(channel.KeepAlive(), ElementsAreArray(Hex("00000000 00000000 03000000")));
}

TEST_F(Ordering, StoresNoMoreThanItsWindow) {
  for (std::uint32_t number = 2; number < 3000; ++number) EXPECT_TRUE(Receive(Data(number)));
  EXPECT_FALSE(Receive(Data(1)));
  EXPECT_EQ(handled.size(), 1024);
}

TEST_F(Ordering, TakesNoKeepAliveOrRequestForTheDataFrameThatWasLost) {
  EXPECT_TRUE(Receive(KeepAlive(1)));
  EXPECT_TRUE(Receive(Retransmit(2)));
  EXPECT_TRUE(Receive(KeepAlive(3)));
  channel.PassTime(10s);  // The host was held up, which is no asking.
  for (const std::uint32_t number : {1, 2, 3}) {
    AskFor(220ms);
    Receive(Data(number));
  }
  EXPECT_THAT(handled, ElementsAre(Data(1), Data(2), Data(3)));
  EXPECT_FALSE(channel.HasGap());
  EXPECT_EQ(losses, 0);
}

TEST_F(Ordering, KeepsUpWithADeviceThatNumbersItsKeepAlives) {
  Receive(KeepAlive(1));
  AskFor(240ms);
  EXPECT_THAT(handled, IsEmpty());
  AskFor(10ms);
  EXPECT_THAT(handled, ElementsAre(KeepAlive(1)));
  Receive(KeepAlive(1));  // Doubled on its way.

  for (std::uint32_t number = 2; number <= 100; ++number) {
    Receive(number % 2 ? KeepAlive(number) : Data(number));
    AskFor(10ms);
  }
  AskFor(250ms);
  EXPECT_EQ(handled.size(), 100);
  EXPECT_EQ(losses, 1) << "until it was plain that the device numbers its keep-alives";
}

TEST_F(Ordering, AFrameGivenUpInAnOutageDoesNotCostTheNextItsAsking) {
  Receive(Data(1));
  Receive(KeepAlive(1));
  Receive(KeepAlive(2));
  AskFor(1s);

  Receive(KeepAlive(5));
  for (const std::uint32_t number : {3, 4, 5}) {
    AskFor(200ms);
    Receive(Data(number));
  }
  EXPECT_THAT(handled, ElementsAre(Data(1), KeepAlive(2), Data(3), Data(4), Data(5)));
  EXPECT_EQ(losses, 1);
}

TEST_F(Ordering, SkipsNoNumberThatTheDeviceOnlyAskedFor) {
  EXPECT_TRUE(Receive(Retransmit(1)));
  EXPECT_FALSE(Receive(KeepAlive(0)));
  AskFor(1s);
  EXPECT_FALSE(Receive(Data(1)));
  EXPECT_THAT(handled, ElementsAre(Data(1)));
}

/// A client that is not connected, with the test in the place of its thread.
class Turns : public ::testing::Test {
 protected:
  struct Client : CDoIPClient {
    using CDoIPClient::CDoIPClient;
    using CDoIPClient::GetTransmitMessage;
    using CDoIPClient::HandleReceivedFrame;
  };

  void Queue(int count) {
    const __SELVARA_CAN record{.id = 0x80000123, .info = 2, .data = {0xAA, 0xBB}};
    for (int i = 0; i < count; ++i) client.WriteBuffer(&record);
  }

  ByteList Transmit(int resend = 0) {
    ByteList frame(528);
    std::uint32_t length = 0;
    frame.resize(client.GetTransmitMessage(frame.data(), length, resend) ? length : 0);
    return frame;
  }

  std::size_t RecordsOfNextFrame() {
    const ByteList frame = Transmit();
    return frame.empty() ? 0 : frame.at(17);
  }

  void Receive(const ByteList& payload) {
    const ByteList frame = Data(0, payload);
    client.HandleReceivedFrame(frame.data(), frame.size());
  }

  SimulatedHardware hardware;
  Client client{ClientSetup{.hardware = hardware}};
};

TEST_F(Turns, RepeatsAFrameUntilItsOwnAnswerComes) {
  Queue(1);
  const ByteList first =
      Hex("01000000 01000000 00000000 13000000 02 01 23010080 02 00000000 AABB000000000000");
  EXPECT_EQ(Transmit(), first);
  Queue(1);
  Receive(Hex("01 0000 00 00 00"));
  Receive(Hex("21 00") + DeviceRecord(Standard(1)));
  EXPECT_THAT(Transmit(), IsEmpty());
  EXPECT_EQ(Transmit(1), first);

  Receive(Hex("03 0000 00 00"));
  EXPECT_THAT(Transmit(1), IsEmpty());
  EXPECT_THAT(Bytes(Transmit()).first(12), ElementsAreArray(Hex("01000000 02000000 03000000")));
}

TEST_F(Turns, BatchesWithinTheDevicesRoomAndHoldsTheWriterBack) {
  Queue(256);
  EXPECT_TRUE(client.IsTxBufferOk());
  Queue(1);
  EXPECT_FALSE(client.IsTxBufferOk());
  EXPECT_EQ(RecordsOfNextFrame(), 30);
  EXPECT_TRUE(client.IsTxBufferOk());

  Receive(Hex("03 0000 00 E6"));
  EXPECT_EQ(RecordsOfNextFrame(), 10);
  Receive(Hex("03 0000 00 F0"));
  EXPECT_EQ(RecordsOfNextFrame(), 0);
  Receive(Hex("01 0000 00 EF 00"));
  EXPECT_EQ(RecordsOfNextFrame(), 1);
}

TEST_F(Turns, TakesOnlyTheRecordsThatAFrameHolds) {
  const ByteList one_and_a_bit = DeviceRecord(Standard(7)) + ByteList(16);
  for (const ByteList& payload : {Hex("01 0000 00 00 FF") + one_and_a_bit, Hex("01 0000"),
                                  Hex("21"), Hex("21 00") + one_and_a_bit, Hex("03"), ByteList()}) {
    Receive(payload);
  }
  __SELVARA_CAN record;
  for (const auto read : {&CDoIPClient::ReadBuffer, &CDoIPClient::ReadLogBuffer}) {
    EXPECT_TRUE((client.*read)(&record));
    EXPECT_FALSE((client.*read)(&record));
  }
}

TEST(Mailbox, TheLateAnswerToAWithdrawnRequestDoesNotAnswerTheNext) {
  Mailboxes mailboxes(PatientLimits());
  mailboxes.PostUnawaited(InnerCmdReadEeprom, Hex("08 01"));
  EXPECT_EQ(mailboxes.NextRequest(), Hex("08 01"));
  mailboxes.WithdrawAll();

  mailboxes.PostUnawaited(InnerCmdSetLoggingMarker, Hex("24 00"));
  mailboxes.PostUnawaited(InnerCmdReadEeprom, Hex("08 02"));
  EXPECT_TRUE(mailboxes.Deliver(Hex("09 00 11")));
  EXPECT_EQ(mailboxes.NextRequest(), Hex("08 02"));
  EXPECT_TRUE(mailboxes.Deliver(Hex("09 00 22")));
  EXPECT_EQ(mailboxes.NextRequest(), Hex("24 00"));
}

TEST(Mailbox, AnUnansweredRequestFailsAndIsWithdrawn) {
  Mailboxes mailboxes({.command = 20ms});
  EXPECT_THAT(mailboxes.Exchange(InnerCmdStopLogging, Hex("1E 00")), IsEmpty());
  EXPECT_THAT(mailboxes.NextRequest(), IsEmpty());
}

TEST(Decoding, RefusesEveryMessageThatEndsBeforeItsLastField) {
  const auto answer = []<class Record>(Record) {
    return [](Bytes bytes) {
      Record record{};
      return DecodeAnswer(bytes, record);
    };
  };
  const auto eeprom = [](Bytes bytes) {
    ByteList data(3);
    return DecodeEeprom(bytes, data);
  };
  const std::pair<ByteList, std::function<bool(Bytes)>> shortest[] = {
      {SimulatedAerilyn::Announcement("Aerilyn"), [](Bytes b) { return !!DecodeAnnouncement(b); }},
      {Hex("01FE 4004 00000001 01"), SaysPowerIsReady},
      {Hex("01FE 0006 00000009 1234 0E80 10"), [](Bytes b) { return !!DecodeRoutingResponse(b); }},
      {Hex("01FE 8001 00000009 0E80 1234"), [](Bytes b) { return !!DecodeDiagnostic(b); }},
      {Hex("01FE 8003 00000005"), IsNegativeAck},
      {Retransmit(1), [](Bytes b) { return !!DecodeInnerFrame(b); }},
      {Words({1, 1, 0, 99}), [](Bytes b) { return !!DecodeInnerFrame(b); }},
      {Hex("05 00"), SaysSuccess},
      {Hex("09 00 010203"), eeprom},
      {ByteList(7), answer(__SELVARA_GET_CAN_PARAMETER_RES{})},
      {ByteList(55), answer(st_wlanconf{})},
      {ByteList(19), answer(st_wififilter{})},
      {ByteList(34) + Words({2}) + ByteList(32), answer(st_wifilogging{})},
  };
  for (const auto& [message, accepts] : shortest) {
    SCOPED_TRACE(::testing::PrintToString(message));
    EXPECT_TRUE(accepts(message));
    for (auto end = message.begin(); end != message.end(); ++end) {
      EXPECT_FALSE(accepts(ByteList(message.begin(), end)));
    }
  }
  EXPECT_FALSE(DecodeDiagnostic(Hex("01FE 8001 00000003 0E80 1234 50")));
  EXPECT_FALSE(DecodeDiagnostic(Hex("02FD 8001 00000005 0E80 1234 50")));
  EXPECT_EQ(DecodeInnerFrame(Words({1, 1, 0, 99, 0}))->payload.size(), 4);
}

TEST(Decoding, GivesARecordNoMoreThanEightDataBytes) {
  const __SELVARA_CAN record{
      .id = 0x123, .info = 0x0F, .timestamp = {}, .data = {1, 2, 3, 4, 5, 6, 7, 8}};
  for (const auto decode : {FromReceivedRecord, FromLoggedRecord}) {
    const CanMessage frame = decode(record);
    EXPECT_EQ(frame.length, kMaxDataLength);
    EXPECT_THAT(frame.data, ElementsAre(1, 2, 3, 4, 5, 6, 7, 8));
  }
}

TEST(Decoding, ReadsAVersionNoFurtherThanItsBytes) {
  EXPECT_EQ(uds::VersionTextAt(Text("xx1.2", 5), 2), "1.2");
  EXPECT_EQ(uds::VersionTextAt(Text("xx1.2", 5), 6), "");
  EXPECT_EQ(uds::VersionTextAt(ByteList(50, 'v'), 0).size(), 33);
  EXPECT_EQ(uds::VersionNumber("1.2"), 0x01020000);
  EXPECT_EQ(uds::VersionNumber("1FF.a.10.4.5"), 0xFF0A1004);
  EXPECT_EQ(uds::VersionNumber(""), 0);
}

}  // namespace
}  // namespace norvalib::test
