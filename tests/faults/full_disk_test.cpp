#include "faults/host_room.hpp"
#include "platform/file.hpp"

namespace norvalib::test {
namespace {

using FullDisk = ProductTest;

constexpr std::uint64_t kRoom = 10'000;
constexpr std::size_t kHeaderSize = 2070;
constexpr std::size_t kRecordSize = 24;

bool IsTriggerLogFull() {
  return std::ranges::any_of(ListFiles("Logging"), [](const std::string& name) {
    return name.starts_with("NORVALIB_TRIGGER") &&
           MachineTest::FileBytes("Logging/" + name).size() == kRoom;
  });
}

const Role kRecorder("recorder", [](const Arguments&) {
  const Handle sender(27);
  const Handle receiver(28);
  const Handle overflowing(28, {.small_ring = true});
  std::uint32_t first_net = 0;
  ASSERT_EQ(canBufferStartA(receiver, "drive.bin", &first_net), CanOk);
  sender.Write(Numbered(0));
  receiver.Read(1);

  // Goes on beyond the point at which both the recording and the trigger log are full.
  for (std::uint32_t next = 0, left = 50; left > 0; next += 100, left -= IsTriggerLogFull()) {
    const FrameList frames = NumberedFrames(100, next);
    sender.Write(frames);
    ASSERT_TRUE(SameFrames(receiver.Read(frames.size()), frames));
    EXPECT_EQ(_createLog(), CanOk);
  }
  EXPECT_EQ(canBufferStop(receiver), CanOk);
});

TEST_F(FullDisk, StopsNoTrafficAndLeavesOnlyWholeRecords) {
  SetSetting("LoggingActive", 1);
  SetSetting("LoggingInformation", 0x78);
  SetSetting("LoggingTrigger", 7);
  ASSERT_TRUE(StartHostWithRoom(*this, kRoom));

  RunApplication(kRecorder);

  const std::size_t size = FileBytes("drive.bin").size();
  EXPECT_GT(size, kHeaderSize);
  EXPECT_EQ((size - kHeaderSize) % kRecordSize, 0u);
}

}  // namespace
}  // namespace norvalib::test
