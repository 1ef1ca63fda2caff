// The C++ classes, as a program that links the built library sees them.

#include <norvalib/doip_client.hpp>
#include <norvalib/his_download.hpp>
#include <norvalib/socket_blocking.hpp>

#include "loader_provider.hpp"
#include "sim/wlan/simulated_aerilyn.hpp"
#include "support/machine_test.hpp"

namespace norvalib::test {
namespace {

constexpr int kLong = kPatience.count();
constexpr std::uint16_t kPort = 13410;

class ExportedSocket : public ::testing::Test {
 protected:
  int CreateUdp(CSocketBlocking& socket, SocketAddress at) {
    return socket.CreateEx(at.Port(), sockets::kDatagram, at.Address(), sockets::kUdp);
  }

  const LoopbackNetwork network;
  SocketAddress here{network.Node(1), kPort}, there{network.Node(2), kPort + 1};
  CSocketBlocking ours, theirs;
  std::array<char, 16> buffer{};
};

TEST_F(ExportedSocket, CarriesDatagramsAndTellsTheirSender) {
  ASSERT_EQ(CreateUdp(ours, here), 1);
  ASSERT_EQ(CreateUdp(theirs, there), 1);
  ASSERT_EQ(ours.SendTo("ping", 4, there.Native(), SocketAddress::kSize, 0, kLong), 4);
  SocketAddress sender;
  int size = SocketAddress::kSize;
  ASSERT_EQ(theirs.ReceiveFrom(buffer.data(), buffer.size(), sender.Native(), &size, 0, kLong), 4);
  EXPECT_EQ(sender.Address(), here.Address());
  EXPECT_EQ(sender.Port(), kPort);

  ASSERT_EQ(theirs.Connect(sender.Native(), size, 10'000), 1);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(theirs.Send("pong!", 5, 0, kLong), 5);
  EXPECT_EQ(ours.Receive(buffer.data(), buffer.size(), 0, kLong), 5);
  EXPECT_STREQ(buffer.data(), "pong!");
  EXPECT_EQ(ours.Flush(), 0);
  EXPECT_EQ(ours.Receive(buffer.data(), buffer.size(), 0, 0), -1);
}

TEST_F(ExportedSocket, TellsATimeOutFromAnError) {
  ASSERT_EQ(CreateUdp(ours, here), 1);
  const auto timed_out = [](int result) {
    return result == -1 && sockets::LastError() == sockets::kInterrupted;
  };
  EXPECT_TRUE(timed_out(ours.Flush()));
  const Deadline nearly(1050ms);
  EXPECT_TRUE(timed_out(ours.Receive(buffer.data(), buffer.size(), 0, 1100)));
  EXPECT_TRUE(nearly.Passed());

  ours.Close();
  const int result = ours.Receive(buffer.data(), buffer.size(), 0, kLong);
  EXPECT_TRUE(result == -1 && !timed_out(result));
}

TEST_F(ExportedSocket, CreatesThroughItsOverridesAndKeepsTheErrorOfAFailedBind) {
  struct Refusing : CSocketBlocking {
    using CSocketBlocking::Bind;
    int Bind(const sockaddr*, int) override {
      int size = sizeof reuse;
      GetSockOpt(sockets::kReuseAddress, &reuse, &size, sockets::kSocketLevel);
      sockets::SetError(77);
      return 0;
    }
    void Close() override {
      CSocketBlocking::Close();
      sockets::SetError(0);
    }
    bool IsOpen() const { return socket_ != sockets::kInvalid; }
    int reuse = 0;
  } socket;
  const int result = socket.Create(kPort, sockets::kDatagram, "127.0.0.1", sockets::kUdp);
  EXPECT_EQ(sockets::LastError(), 77);
  EXPECT_EQ(result, 0);
  EXPECT_NE(socket.reuse, 0);
  EXPECT_FALSE(socket.IsOpen());
}

TEST_F(ExportedSocket, BecomesTheConnectionThatItAccepts) {
  ASSERT_EQ(theirs.CreateEx(there.Port(), sockets::kStream, there.Address(), sockets::kTcp), 1);
  ASSERT_EQ(theirs.Listen(1), 1);
  EXPECT_EQ(theirs.Accept(0), -1);
  ASSERT_EQ(ours.CreateEx(0, sockets::kStream, here.Address(), sockets::kTcp), 1);
  ASSERT_EQ(ours.Connect(there.Native(), SocketAddress::kSize, 0), 1);

  CSocketBlocking connection = theirs;
  ASSERT_EQ(connection.Accept(kLong), 1);
  ASSERT_EQ(ours.Send("x", 1, 0, kLong), 1);
  EXPECT_EQ(connection.Receive(buffer.data(), buffer.size(), 0, kLong), 1);
  ours.Close();
  EXPECT_EQ(connection.Receive(buffer.data(), buffer.size(), 0, kLong), 0);
}

using ExportedClient = MachineTest;

TEST_F(ExportedClient, ConnectsAndCarriesAFrame) {
  const auto& images = AerilynImages();
  for (const AerilynImage& image : images) PutFile(image.file, image.IntelHex());
  SimulatedAerilyn device;
  int downloading = 0;
  CDoIPClient client(images[0].file.c_str(), images[1].file.c_str(), images[2].file.c_str(),
                     &downloading);

  // The shipped limits are short for a busy machine.
  const Ipv4Address host = device.network.Host().address;
  ASSERT_TRUE(Eventually([&] { return client.Connect(device.Address(), host, 0x1234, 1); }));
  const __SELVARA_INIT_REQ init{4, 0x8039C007, 0};
  ASSERT_TRUE(Eventually([&] { return client.InitBaud(&init); }));

  __SELVARA_CAN record{.id = 0x123, .info = 1, .data = {0x42}};
  client.WriteBuffer(&record);
  client.InitiateTransmit();
  EXPECT_TRUE(NamedEvent::Borrow(client.ReceiveHandle()).Wait(kPatience));
  ASSERT_TRUE(client.ReadBuffer(&record));
  EXPECT_EQ(record.info, 0x41);

  // With room left it would broadcast on the machine's real networks.
  std::uint32_t count = 511;
  EXPECT_FALSE(CDoIPClient::Discover(nullptr, count));
  EXPECT_EQ(count, 511);
}

TEST(ExportedDownload, RunsOnTheProgramsOwnProvider) {
  LoaderProvider provider;
  CHIS_Download download(&provider);
  EXPECT_EQ(download.StartDownload(1, 1, 1), 0);
  EXPECT_EQ(provider.loader.flash.size(), 3 * provider.image.size());
  EXPECT_EQ(download.GetMotoValueLong(0x01020304), 0x04030201);
  EXPECT_EQ(download.GetMotoValueShort(0x0102), 0x0201);
}

}  // namespace
}  // namespace norvalib::test
