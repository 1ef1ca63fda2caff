#include "support/product_test.hpp"

namespace norvalib::test {
namespace {

using BetweenProcesses = ProductTest;

constexpr std::uint32_t kFrames = 10'000;

const Role kReceiver("receiver", [](const Arguments&) {
  const Handle handle(28);
  Announce("listening");
  EXPECT_TRUE(SameFrames(handle.Read(kFrames), NumberedFrames(kFrames)));
});

const Role kSender("sender", [](const Arguments&) {
  const Handle handle(27);
  handle.Write(NumberedFrames(kFrames));
});

TEST_F(BetweenProcesses, FramesCrossTheVirtualBusOfAServiceThatCameUpByItself) {
  ChildProcess receiver(kReceiver);
  ASSERT_TRUE(AwaitMark("listening"));
  RunApplication(kSender);
  EXPECT_EQ(receiver.Wait(), 0);
}

}  // namespace
}  // namespace norvalib::test
