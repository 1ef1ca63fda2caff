#include "platform/named_event.hpp"
#include "support/product_test.hpp"

namespace norvalib::test {
namespace {

using BetweenProcesses = ProductTest;

constexpr std::uint32_t kFrames = 10'000;

const Role kReceiver("receiver", [](const Arguments&) {
  const Handle handle(28);
  Announce("listening");
  EXPECT_TRUE(SameFrames(handle.Read(kFrames), NumberedFrames(kFrames)));
  Announce("received");
});

// A writer keeps its handle until its frames have arrived: its net's last close would drop what is
// still queued.
const Role kSender("sender", [](const Arguments&) {
  const Handle handle(27);
  handle.Write(NumberedFrames(kFrames));
  EXPECT_TRUE(AwaitMark("received"));
});

TEST_F(BetweenProcesses, FramesCrossTheVirtualBusOfAServiceThatCameUpByItself) {
  ChildProcess receiver(kReceiver);
  ASSERT_TRUE(AwaitMark("listening"));
  RunApplication(kSender);
  EXPECT_EQ(receiver.Wait(), 0);
}

constexpr std::uint32_t kSecondWritersFirst = 1'000'000;

const Role kWriter("writer", [](const Arguments& first) {
  const Handle handle(27);
  Announce("writer" + first[0]);
  ASSERT_TRUE(AwaitMark("go"));
  for (std::uint32_t done = 0; done < kFrames / 2; done += 10) {
    handle.Write(NumberedFrames(10, std::stoul(first[0]) + done));
  }
  EXPECT_TRUE(AwaitMark("sorted"));
});

const Role kSorter("sorter", [](const Arguments&) {
  const Handle handle(28);
  Announce("go");
  FrameList frames = handle.Read(kFrames);
  Announce("sorted");
  const auto second = std::ranges::stable_partition(
      frames, [](const CanMessage& frame) { return NumberOf(frame) < kSecondWritersFirst; });
  EXPECT_TRUE(SameFrames({frames.begin(), second.begin()}, NumberedFrames(kFrames / 2)));
  EXPECT_TRUE(SameFrames(second, NumberedFrames(kFrames / 2, kSecondWritersFirst)));
});

TEST_F(BetweenProcesses, TwoWritersOnOneNetLoseNothingAndKeepTheirOrder) {
  StartHost();
  ChildProcess first(kWriter, {"0"});
  ASSERT_TRUE(AwaitMark("writer0"));
  ChildProcess second(kWriter, {std::to_string(kSecondWritersFirst)});
  ASSERT_TRUE(AwaitMark("writer" + std::to_string(kSecondWritersFirst)));
  RunApplication(kSorter);
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(second.Wait(), 0);
}

const Role kOwner("owner", [](const Arguments&) {
  const Handle handle(27);
  Announce("owning");
  ASSERT_TRUE(AwaitMark("visited"));
  std::int32_t offset = 0;
  EXPECT_EQ(canGetIdOffset(handle, &offset), CanOk);
  EXPECT_EQ(offset, 0x100);
});

const Role kGuest("guest", [](const Arguments&) {
  EXPECT_EQ(canBlinkLED(HandleBase, 0, 0, 0), ErrApiNotStarted);
  EXPECT_EQ(canStopLogging(HandleBase), ErrApiNotStarted);
  EXPECT_EQ(canSetBridgeFilter(HandleBase, HandleBase, 0, 0, 0), ErrApiNotStarted);

  const Handle handle(27);
  EXPECT_EQ(canSetBaudrate(handle, CanBaud250k), ErrBaudMismatch);
  std::uint32_t owner = 0;
  EXPECT_EQ(canGetOwner(27, &owner), CanOk);
  EXPECT_EQ(canIsHandleValid(owner), CanOk);
  EXPECT_EQ(canSetIdOffset(owner, 0x100), CanOk);
  EXPECT_EQ(canClearBuffer(owner), ErrInvalidHandle);
  EXPECT_EQ(canClose(owner), ErrInvalidHandle);
  Announce("visited");

  EXPECT_TRUE(Eventually([&] { return canIsNetOwner(handle) == CanOk; }));
  EXPECT_EQ(canSetBaudrate(handle, CanBaud250k), CanOk);
});

TEST_F(BetweenProcesses, AGuestSeesTheOwnersHandleAndTakesOverWhenItCloses) {
  StartHost();
  ChildProcess owner(kOwner);
  ASSERT_TRUE(AwaitMark("owning"));
  RunApplication(kGuest);
  EXPECT_EQ(owner.Wait(), 0);
}

const Role kWaiter("waiter", [](const Arguments&) {
  const auto frames = NamedEvent::Create("MyFrames", ResetMode::Manual);
  const auto errors = NamedEvent::Create("MyErrors", ResetMode::Manual);
  std::uint32_t handle = 0;
  ASSERT_EQ(canOpenSH(28, 0, CanModeConnect, 0, 0, "waiter", "MyFrames", "MyErrors", &handle),
            CanOk);
  canEnableAllIds(handle, 1);
  const Handle sender(27);
  EXPECT_FALSE(frames.Wait(0ms));
  sender.Write(Standard(1));
  EXPECT_TRUE(frames.Wait(kPatience));
  EXPECT_FALSE(errors.Wait(0ms));
  sender.Write(NumberedFrames(511));
  EXPECT_TRUE(errors.Wait(kPatience));
  EXPECT_EQ(canClose(handle), CanOk);
});

TEST_F(BetweenProcesses, TheServiceSetsTheApplicationsOwnEvents) {
  StartHost();
  RunApplication(kWaiter);
}

const Role kRecorder("recorder", [](const Arguments&) {
  std::filesystem::create_directory("elsewhere");
  std::filesystem::current_path("elsewhere");
  const Handle sender(27), receiver(28);
  std::uint32_t net_base = 0, records = 0;
  ASSERT_EQ(canBufferStartW(receiver, L"drive.bin", &net_base), CanOk);
  sender.Write(NumberedFrames(1000));
  receiver.Read(1000);

  ASSERT_EQ(canBufferOpenW(receiver, CanReplayOwnNet, L"drive.bin", 0, &records, &net_base), CanOk);
  EXPECT_EQ(std::pair(records, net_base), std::pair(2000u, 27u));
  FrameList frames(records);
  EXPECT_EQ(canBufferRead(receiver, frames.data(), &records), CanOk);
  EXPECT_TRUE(SameFrames(std::span(frames).first(records), NumberedFrames(1000)));
});

TEST_F(BetweenProcesses, TheServiceRecordsIntoTheApplicationsFolderWhileItReplays) {
  StartHost();
  RunApplication(kRecorder);
}

}  // namespace
}  // namespace norvalib::test
