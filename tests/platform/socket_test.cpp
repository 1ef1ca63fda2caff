#include "platform/socket.hpp"

#include <gtest/gtest.h>

#include "base/random.hpp"
#include "support/patience.hpp"

namespace norvalib::test {
namespace {

using sockets::Readiness;

constexpr Ipv4Address kLoopback = 0x0100007F;

class Sockets : public ::testing::Test {
 protected:
  ~Sockets() override { sockets::Close(socket); }

  const SocketLibrary library;
  const sockets::Handle socket = sockets::Open(sockets::kDatagram, sockets::kUdp);
  std::array<char, 8> buffer{};
};

TEST_F(Sockets, AreReadableOnlyWhileADatagramWaits) {
  SocketAddress own;
  ASSERT_TRUE(Eventually([&] {
    own = SocketAddress(kLoopback, RandomInRange(20'000, 30'000));
    return sockets::Bind(socket, own.Native(), SocketAddress::kSize);
  }));
  ASSERT_TRUE(sockets::NeverBlock(socket));
  EXPECT_FALSE(sockets::Await(socket, Readiness::Read, 5ms));
  EXPECT_TRUE(sockets::Await(socket, Readiness::Write, kPatience));

  ASSERT_EQ(sockets::SendTo(socket, "abc", 3, 0, own.Native(), SocketAddress::kSize), 3);
  ASSERT_TRUE(sockets::Await(socket, Readiness::Read, kPatience));
  EXPECT_EQ(sockets::Receive(socket, buffer.data(), buffer.size(), 0), 3);
  EXPECT_EQ(sockets::Receive(socket, buffer.data(), buffer.size(), 0), -1);
}

TEST_F(Sockets, AnInvalidOneDoesNotWaitButFails) {
  EXPECT_TRUE(sockets::Await(sockets::kInvalid, Readiness::Read, kPatience));
  EXPECT_EQ(sockets::Receive(sockets::kInvalid, buffer.data(), buffer.size(), 0), -1);
  EXPECT_NE(sockets::LastError(), sockets::kInterrupted);
}

TEST(LocalAddresses, IncludeLoopback) {
  const auto is_loopback = [](const LocalAddress& local) {
    return local.address == kLoopback && local.Broadcast() == 0xFFFFFF7F;
  };
  EXPECT_TRUE(std::ranges::any_of(ListLocalAddresses(), is_loopback));
}

}  // namespace
}  // namespace norvalib::test
