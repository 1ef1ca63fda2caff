#include "core/scripted_test.hpp"
#include "support/system.hpp"

namespace norvalib::test {
namespace {

using namespace std::string_literals;

class Recording : public ScriptedTest {
 protected:
  void SetUp() override { Start(); }

  Result Record(std::uint32_t handle, const char* file) {
    return canBufferStartA(handle, file, &net_base);
  }

  Result Open(std::uint32_t handle, const char* file, Net selector = CanReplayOwnNet,
              std::uint32_t first = 0) {
    return canBufferOpenA(handle, selector, file, first, &records, &net_base);
  }

  static FrameList Replay(std::uint32_t handle, std::uint32_t count) {
    FrameList frames(count);
    EXPECT_EQ(canBufferRead(handle, frames.data(), &count), CanOk);
    frames.resize(count);
    return frames;
  }

  std::uint32_t records = 0, net_base = 0;
};

TEST_F(Recording, TheFileHoldsEveryFrameOfTheDeviceByteForByte) {
  const Handle handle(kNet + 1, {.filter_mode = CanFilterWindow});
  ASSERT_EQ(canBufferSetCommentW(handle, L"H\u00E9"), CanOk);
  ASSERT_EQ(Record(handle, "drive.bin"), CanOk);
  EXPECT_EQ(net_base, kNet);
  Receive({{0x12345678, 3, 0x01, 0x81, 0, {1, 2, 3, 4, 5, 6, 7, 8}, 0x0A0B0C0D}}, kNet + 2);
  ASSERT_EQ(canBufferStop(handle), CanOk);
  Receive({Standard(1)});

  EXPECT_EQ(FileBytes("drive.bin"),
            "QZ_API_BIN\2\0\0\0\x39\0\0\0\0\x08\0\0H\0\xE9\0"s + std::string(2044, '\0') +
                "\x78\x56\x34\x12\3\1\x81\0\1\2\3\4\5\6\7\x08\x0D\x0C\x0B\x0A\2\0\0\0"s);
}

TEST_F(Recording, HandlesOfOneDeviceShareAFileUntilTheLastHasStopped) {
  const Handle first(kNet), no_baud(kNet + 2, {.baud = std::nullopt});
  Handle second(kNet + 1);
  EXPECT_EQ(Record(no_baud, "none.bin"), ErrNetNotInitialised);
  EXPECT_EQ(canBufferStop(first), ErrLogFile);
  ASSERT_EQ(Record(first, "first.bin"), CanOk);
  EXPECT_EQ(Record(first, "again.bin"), ErrLogFile);
  EXPECT_EQ(canBufferSetCommentA(first, "late"), ErrLogFile);
  ASSERT_EQ(Record(second, "second.bin"), CanOk);
  ASSERT_EQ(canBufferStop(first), CanOk);
  Receive({Standard(1)});
  second.Close();
  Receive({Standard(2)});
  EXPECT_EQ(FileBytes("first.bin").size(), 2070u + 24);
  EXPECT_EQ(FileBytes("second.bin"), "");
}

TEST_F(Recording, AFailedStartLeavesNoTrace) {
  const Handle handle(kNet), other(kNet);
  EXPECT_EQ(Record(handle, std::string(261, 'a').c_str()), ErrInvalidParameter);
  EXPECT_EQ(Record(handle, "no folder/a.bin"), ErrFileOpen);
  if (!kOnWindows) {
    EXPECT_EQ(Record(handle, "/dev/full"), ErrLogFile);
  }
  ASSERT_EQ(Record(other, "a.bin"), CanOk);
  EXPECT_EQ(Record(handle, "b.bin"), CanOk);
  Receive({Standard(1)});
  EXPECT_EQ(FileBytes("a.bin").size(), 2070u + 24);
}

TEST_F(Recording, ChannelsThatReceiveAtOnceAreRecordedWhole) {
  const Handle handle(kNet);
  ASSERT_EQ(Record(handle, "both.bin"), CanOk);
  const auto receive = [&](Net net) {
    for (std::uint32_t first = 0; first < 6000; first += 600)
      Receive(NumberedFrames(600, first), net);
  };
  const auto other = InBackground([&] { receive(kNet + 1); });
  receive(kNet);
  other.wait();
  for (const Net net : {kNet, kNet + 1}) {
    ASSERT_EQ(Open(handle, "both.bin", net), CanOk);
    EXPECT_TRUE(SameFrames(Replay(handle, records), NumberedFrames(6000)));
  }
}

TEST_F(Recording, ReplayGoesThroughTheHandlesFiltersAndUsesUpWhatTheyReject) {
  const Handle handle(kNet, {.filter_mode = CanFilterRanges});
  EXPECT_EQ(Transfer(canBufferRead, handle).first, ErrLogFile);
  ASSERT_EQ(Record(handle, "a.bin"), CanOk);
  Receive({Standard(1), Standard(9), WithType(Standard(2), CanTypeError)});
  Receive({Standard(3)}, kNet + 1);
  Receive({Echo(Standard(4)), Standard(5)});
  ASSERT_EQ(canSetFilterJ2534(handle, CanFilterPass, 0, 5), CanOk);

  ASSERT_EQ(Open(handle, "a.bin"), CanOk);
  EXPECT_EQ(std::pair(records, net_base), std::pair(6u, kNet));
  EXPECT_THAT(Replay(handle, 2), ElementsAre(Standard(1)));
  EXPECT_THAT(Replay(handle, 2), IsEmpty());
  EXPECT_THAT(Replay(handle, 9), ElementsAre(Echo(Standard(4)), Standard(5)));
  EXPECT_EQ(Transfer(canBufferRead, handle), Outcome(ErrNoMessage, 0));

  ASSERT_EQ(Open(handle, "a.bin", 1, 3), CanOk);
  EXPECT_THAT(Replay(handle, 1), ElementsAre(Standard(3)));
  ASSERT_EQ(Open(handle, "a.bin", kNet, UINT32_MAX), CanOk);
  EXPECT_EQ(Transfer(canBufferRead, handle), Outcome(ErrNoMessage, 0));
}

// Emulated mode 3 with 0x12 in its first register and 0 in the others: 0x120 to 0x12F, 0 to 0x00F.
TEST_F(Recording, ReplayGoesThroughTheEmulatedRegistersExceptForEchoes) {
  const Handle handle(kNet);
  ASSERT_EQ(Record(handle, "a.bin"), CanOk);
  Receive({Standard(0x120), Standard(0x130), Echo(Standard(0x130)), Standard(0x00F),
           Standard(0x12F), Standard(0x010)});
  const EmulatedRegisters words{0x12};
  ASSERT_EQ(canSetHWFilterEmu(handle, CanEmuEight8Bit, words.data()), CanOk);
  ASSERT_EQ(Open(handle, "a.bin"), CanOk);
  EXPECT_THAT(Replay(handle, records), ElementsAre(Standard(0x120), Echo(Standard(0x130)),
                                                   Standard(0x00F), Standard(0x12F)));

  ASSERT_EQ(canSetHWFilterEmu(handle, CanEmuClosed, words.data()), CanOk);
  ASSERT_EQ(Open(handle, "a.bin"), CanOk);
  EXPECT_THAT(Replay(handle, records), ElementsAre(Echo(Standard(0x130))));
}

TEST_F(Recording, OldFilesAreReadAndDamagedOnesRefused) {
  const Handle handle(kNet);
  PutFile("old.bin", "QZ_API_BIN\1\0\0\0\4\0\0\0o\0k\0"s +
                         "\x23\1\0\0\1\0\0\0\x55\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"s + "half a record");
  ASSERT_EQ(Open(handle, "old.bin"), CanOk);
  EXPECT_EQ(std::pair(records, net_base), std::pair(1u, 21u));
  EXPECT_THAT(Replay(handle, 5), ElementsAre(Standard(0x123, {0x55})));
  char comment[8] = "???????";
  EXPECT_EQ(canBufferGetCommentA(handle, comment, sizeof comment), CanOk);
  EXPECT_STREQ(comment, "ok");

  EXPECT_EQ(Open(handle, "missing.bin"), ErrFileOpen);
  const std::string start = "QZ_API_BIN\2\0\0\0\0\0\0\0"s;
  for (const std::string& bytes : {"QZ_API_BIX\1\0\0\0\0\0\0\0"s, start, start + "\4\0\0\0ab"s,
                                   start + "\1\x08\0\0"s + std::string(3000, 'a')}) {
    PutFile("bad.bin", bytes);
    EXPECT_EQ(Open(handle, "bad.bin"), ErrLogFile);
    EXPECT_EQ(Transfer(canBufferRead, handle).first, ErrLogFile);
  }
}

TEST_F(Recording, ACommentNeverOutgrowsItsFieldOrTheCallersBuffer) {
  const Handle handle(kNet);
  EXPECT_EQ(canBufferSetCommentA(handle, std::string(1025, 'c').c_str()), ErrInvalidParameter);
  EXPECT_EQ(canBufferSetCommentA(handle, std::string(1024, 'c').c_str()), CanOk);
  EXPECT_EQ(canBufferGetCommentA(handle, nullptr, 0), 1023);
  std::wstring text = L"????";
  EXPECT_EQ(canBufferGetCommentW(handle, text.data(), 3), CanOk);
  EXPECT_EQ(text, L"ccc?");

  PutFile("endless.bin", "QZ_API_BIN\1\0\0\0\0\x08\0\0"s + std::string(2048 + 24, 'A'));
  ASSERT_EQ(Open(handle, "endless.bin"), CanOk);
  text.assign(2000, L'?');
  EXPECT_EQ(canBufferGetCommentW(handle, text.data(), 2000), CanOk);
  EXPECT_EQ(text.c_str(), std::wstring(1024, L'\x4141'));
}

}  // namespace
}  // namespace norvalib::test
