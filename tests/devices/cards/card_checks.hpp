#pragma once

#include <thread>

#include "sim/cards/simulated_card.hpp"

namespace norvalib::test {

/// The service with only that card's devices.
template <class Card>
class CardTest : public ServiceTest {
 protected:
  void SetUp() override {
    card.Install(*this);
    StartService(card.Devices());
  }

  Card card;
};

/// Runs that many numbered frames in each direction on both channels, all at once.
inline void ExpectBothChannelsInOrder(SimulatedCard& card, std::uint32_t count) {
  const auto run = [&](const Handle& handle, Channel channel) {
    const FrameList out = NumberedFrames(count, 10'000 * channel),
                    in = NumberedFrames(count, 5000 + channel);
    card.InjectOn(channel, in);
    handle.Write(out);
    FrameList echoes, received;
    for (CanMessage frame : handle.Read(out.size() + in.size())) {
      FrameList& list = IsEcho(frame) ? echoes : received;
      frame.type &= ~CanTypeEcho;
      list.push_back(frame);
    }
    EXPECT_TRUE(SameFrames(received, in));
    EXPECT_TRUE(SameFrames(echoes, out));
    EXPECT_TRUE(SameFrames(card.SentOn(channel), out));
  };
  const Net net = card.NetUnderTest();
  const Handle first(net, {.mode = CanModeEcho}), second(net + 1, {.mode = CanModeEcho});
  std::thread other([&] { run(second, 1); });
  run(first, 0);
  other.join();
}

inline Result Instruct(const Handle& handle, InstructionBlock block) {
  return canInstruction(handle, block.data());
}

/// The device itself has given the failure, and has not left the command to time out.
inline bool FailsInTime(Result result) { return result != CanOk && result != CmdPending; }

inline CanStatusBlock StatusOf(const Handle& handle) {
  CanStatusBlock status{};
  EXPECT_EQ(canStatus(handle, &status), CanOk);
  return status;
}

/// Blocks until the handle's status has any bits, and gives them.
inline std::uint32_t NextStatusBits(const Handle& handle) {
  std::uint32_t bits = 0;
  EXPECT_TRUE(Eventually([&] { return (bits = StatusOf(handle).handle_status) != 0; }));
  return bits;
}

}  // namespace norvalib::test
