// Discovery, connecting and the firmware update, over UDP.

#include "devices/wlan/discovery.hpp"
#include "sim/simulated_hardware.hpp"
#include "support/machine_test.hpp"
#include "wlan_support.hpp"

namespace norvalib::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

class WlanClient : public MachineTest {
 protected:
  WlanClient() {
    for (const AerilynImage& image : AerilynImages()) PutFile(image.file, image.IntelHex());
  }

  bool Connect() {
    if (!client) {
      client.emplace(wlan::ClientSetup{.images = ImageFiles(),
                                       .set_downloading = [this](bool on) { downloading = on; },
                                       .hardware = hardware,
                                       .limits = limits});
    }
    return client->Connect(device.Address(), device.network.Host().address, 0x1234, 1);
  }

  void Outdate(std::size_t area) {
    device->loader.flash[AerilynImages()[area].version_address] = '1';
  }

  std::vector<ByteList> Requests() { return device->loader.requests; }

  /// Of the first `room` answers, waiting for no more.
  std::vector<DO_IP_ENTITY> Discover(std::size_t room) {
    limits.next_announcement = kPatience;
    return wlan::DiscoverDevices(std::array{device.network.Host()}, room, limits);
  }

  std::atomic<bool> downloading{false};
  SimulatedAerilyn device;
  SimulatedHardware hardware;
  wlan::Limits limits = PatientLimits();
  std::optional<CDoIPClient> client;
};

TEST_F(WlanClient, DiscoversOnlyOurDevicesInTheOrderOfTheirAnswers) {
  const ByteList body = Text("Aerilyn-first", 17) + Hex("0E81 010203040506 0708090A0B0C 10");
  device.AddDecoys({SimulatedAerilyn::Announcement("Aerilym"), Hex("01FE 0004 0000001F") + body,
                    Hex("01FE 0004 00000021") + body,
                    Hex("01FE 0004 00000021") + body + Hex("77")});
  const auto found = Discover(2);
  ASSERT_EQ(found.size(), 2);
  const auto* const first = reinterpret_cast<const std::uint8_t*>(&found[0]);
  EXPECT_EQ(ByteList(first + 8, first + 44), Hex("0E81 10 77") + Text("Aerilyn-first", 17) +
                                                 Hex("010203040506 0708090A0B0C 000000"));
  EXPECT_EQ(found[0].device_address, device.network.Node(3));
  EXPECT_EQ(found[1].device_address, device.Address());
  EXPECT_EQ(found[1].local_address, device.network.Host().address);
  EXPECT_EQ(found[1].sync_status, 0);
}

TEST_F(WlanClient, DiscoveryStopsWhenItsRoomIsFull) {
  device.AddDecoys(std::vector(8, SimulatedAerilyn::Announcement("Aerilyn")));
  EXPECT_EQ(Discover(5).size(), 5);
}

TEST_F(WlanClient, ConnectsToACurrentDeviceWithoutFlashingAndOnlyOnce) {
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(Connect());
  EXPECT_THAT(Requests(), ElementsAre(Hex("10 03"), Hex("22 F181"), Hex("22 F182")));
  EXPECT_EQ(client->FirmwareVersion(), 0x021A0300);

  const ByteList keep_alive = Hex("01FE 8001 00000012 1234 0E80 FFFF 00000000 00000000 00000000");
  EXPECT_TRUE(Eventually([&] { return device->datagrams.back() == keep_alive; }));
}

TEST_F(WlanClient, StaysDisconnectedWhileTheDeviceRefuses) {
  for (const auto code : {&AerilynState::power_mode, &AerilynState::routing_code}) {
    const auto add = [&](int step) { (device.operator->().state->*code) += step; };
    add(1);
    EXPECT_FALSE(Connect());
    EXPECT_FALSE(client->IsConnected());
    EXPECT_FALSE(client->SendDiagnosticRequest(Hex("3E").data(), 1, 0));
    add(-1);
  }
  EXPECT_TRUE(Connect());
}

TEST_F(WlanClient, GivesUpOnASilentDeviceAfterTwoTries) {
  limits.power_mode = 20ms;
  device->silent = true;
  EXPECT_FALSE(Connect());
  EXPECT_TRUE(Eventually([&] { return device->datagrams.size() == 2; }));
}

TEST_F(WlanClient, NeedsAllThreeImages) {
  std::filesystem::remove("Driver/Aerilyn/Firmware/Aerilyn_Webserver.hex");
  EXPECT_FALSE(Connect());
  EXPECT_THAT(Requests(), IsEmpty());
}

TEST_F(WlanClient, FlashesTheOneAreaThatIsOutOfDate) {
  for (const auto& [area, block] : {std::pair{0, "64"}, {1, "C8"}, {2, "C9"}}) {
    device->loader.requests.clear();
    Outdate(area);
    ASSERT_TRUE(Connect());
    client->Disconnect();

    auto erasures = Requests();
    std::erase_if(erasures,
                  [](const ByteList& bytes) { return bytes[0] != 0x31 || bytes.size() != 7; });
    EXPECT_THAT(erasures, ElementsAre(Hex("31 01 FF00 02 00") + Hex(block)));
    EXPECT_TRUE(device->loader.flash == CurrentFlash());
  }
}

TEST_F(WlanClient, FlashesAllAreasThroughTheBootRequestAndAWrappingCounter) {
  SetSetting("WlanKeyMix", 0xA5A5A5A5);
  SetSetting("WlanKeyRotation", 8);
  SetSetting("WlanKeyByteOrder", 0x01030002);
  device->loader.seed = Hex("78 56 34 12");
  device->loader.key = Hex("8B 83 CF C7");  // 12345678 ^ 34567812 ^ A5A5A5A5 = 83C78BCF
  device->loader.needs_boot_request = true;
  device->loader.max_block_length = 6;  // The first segment takes 275 blocks.
  device->on_request = [&](const ByteList& request) {
    EXPECT_TRUE(request[0] != 0x36 || downloading);
  };
  for (const std::size_t area : {0, 1, 2}) Outdate(area);

  ASSERT_TRUE(Connect());
  EXPECT_TRUE(device->loader.flash == CurrentFlash());
  EXPECT_FALSE(downloading);
  EXPECT_THAT(hardware.Pauses(), ElementsAre(3s, 10s));
  EXPECT_EQ(client->FirmwareVersion(), 0x021A0300);
  EXPECT_EQ(client->canStopLogging(), CanOk);
}

TEST_F(WlanClient, AFailedDownloadFailsTheConnectAndTheNextStartsOver) {
  SetSetting("WlanKeyMix", 1);
  device->loader.seed = Hex("01020304");
  Outdate(1);
  EXPECT_FALSE(Connect());
  EXPECT_FALSE(downloading);
  EXPECT_THAT(Requests(), Not(Contains(Hex("11 01"))));

  device->loader.seed = Hex("00000000");
  EXPECT_TRUE(Connect());
  EXPECT_TRUE(device->loader.flash == CurrentFlash());
}

TEST_F(WlanClient, FailsWhenTheDeviceDoesNotComeBackFromTheDownload) {
  limits.reconnects_after_restart = 2;
  Outdate(2);
  AerilynState* const state = device.operator->().state;
  device->on_request = [=](const ByteList& request) { state->power_mode = request[0] != 0x11; };
  EXPECT_FALSE(Connect());
  EXPECT_FALSE(downloading);
}

TEST_F(WlanClient, RecoversALastFrameOfWhichOnlyAKeepAliveTells) {
  ASSERT_TRUE(Connect());
  ASSERT_EQ(client->canStopLogging(), CanOk);
  device->outbound = BadAir(100, 0);
  device.Inject(FrameList{Standard(0x55)});
  const std::size_t before = device->datagrams.size();
  ASSERT_TRUE(Eventually([&] { return device->datagrams.size() > before + 1; }));

  device->outbound = BadAir(0, 0);
  __SELVARA_CAN record{};
  EXPECT_TRUE(Eventually([&] { return client->ReadBuffer(&record); }));
  EXPECT_EQ(+record.id, 0x55);
}

TEST_F(WlanClient, AcceptsANumberedKeepAliveAfterAskingInVain) {
  limits.announced_frame = wlan::Limits().announced_frame;
  ASSERT_TRUE(Connect());
  device->silent = true;
  device.SendDatagram(Hex("01FE 8001 00000012 0E80 1234 FFFF 00000000 01000000 00000000"));

  const ByteList moved_on = Hex("01FE 8001 00000012 1234 0E80 FFFF 00000000 00000000 01000000");
  EXPECT_TRUE(Eventually([&] { return device->datagrams.back() == moved_on; }));
  EXPECT_THAT(device->datagrams,
              Contains(Hex("01FE 8001 0000000E 1234 0E80 FFFF 02000000 01000000")));
}

TEST_F(WlanClient, ACommandDoesNotWaitForAReconnectToEnd) {
  limits.power_mode = 3s;
  limits.stop_command = 10ms;
  ASSERT_TRUE(Connect());
  const auto received = [&](const ByteList& datagram) {
    return Eventually([&] { return std::ranges::count(device->datagrams, datagram) > 0; });
  };
  device->silent = true;
  device->datagrams.clear();
  device.SendDatagram(Hex("01FE 8003 00000005 0E80 1234 02"));
  ASSERT_TRUE(received(Hex("01FE 4003 00000000")));
  client->ResetCommand();

  // The reconnect still has its second try.
  device->silent = false;
  EXPECT_TRUE(received(Hex("01FE 0005 0000000C 1234 00000000000000000000")));
}

TEST_F(WlanClient, SendsUpToTheLargestMessageAndCutsWhatItReceives) {
  // As a download begins, the link is up and no thread reads from it yet.
  const auto exchange = [&](bool beginning) {
    if (!beginning) return;
    const ByteList large(4101, 0x3E);
    EXPECT_FALSE(client->SendDiagnosticRequest(large.data(), 4101, 0));
    EXPECT_TRUE(client->SendDiagnosticRequest(large.data(), 4100, 0));

    ByteList response(2);
    std::uint32_t length = response.size();
    EXPECT_EQ(client->RecvDiagnosticResponse(response.data(), length, kPatience.count()),
              DoipMessage);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(response, Hex("7F 3E"));
    EXPECT_EQ(device->datagrams.back().size(), 4112);
  };
  client.emplace(wlan::ClientSetup{ImageFiles(), exchange, hardware, limits});
  Outdate(1);
  EXPECT_TRUE(Connect());
}

}  // namespace
}  // namespace norvalib::test
