/*
 * Checks the figures derived from traffic and device state: frame counters, bus load, status,
 * level histograms, the old counter tables and the text dumps. Several tests write straight into
 * the shared section in place of a device and then read the results through the API. Bus load is
 * worked out period by period, so those tests repeat a batch until one period holds exactly that
 * batch. A histogram call reports what has come in since a stored starting point, so the order of
 * calls decides what is counted.
 */
#include "base/text_file.hpp"
#include "core/scripted_test.hpp"
#include "support/system.hpp"

namespace norvalib::test {
namespace {

using ::testing::DoubleNear;
using ::testing::FieldsAre;
using Measurements = ScriptedTest;

TEST_F(Measurements, EachKindOfFrameHasItsOwnCounter) {
  Start();
  const Handle first(27), second(28);
  // Sends one more frame of each kind than of the one before, so that swapped counters show: 1, 2,
  // 3, 4 one way and 11, 12, 13, 14 the other. The byte totals follow as 1 × 1 + 3 × 2 = 7 and 11
  // × 1 + 13 × 2 = 37, as remote frames add none.
  const auto send = [](const Handle& from, const Handle& to, std::size_t count) {
    for (const CanMessage& frame :
         {Standard(1, {1}), Remote(Standard(1)), Extended(1, {1, 2}), Remote(Extended(1))}) {
      from.Write(FrameList(count, frame));
      to.Read(count++);
    }
  };
  send(first, second, 1);
  send(second, first, 11);
  std::array<std::uint32_t, CanCounterWords> words{};
  ASSERT_EQ(canGetCounterExtended(first, words.data()), CanOk);
  EXPECT_THAT(std::vector(words.begin() + 1, words.end()),
              ::testing::ElementsAreArray({11, 1, 2,  7,  37, 0, 1,  11, 12, 37, 7,  0, 0,
                                           0,  0, 12, 13, 3,  4, 14, 2,  3,  13, 14, 4}));
  // Resetting through one handle also clears what the other net's handle reads.
  ASSERT_EQ(canResetCounter(second), CanOk);
  ASSERT_EQ(canGetCounterExtended(first, words.data()), CanOk);
  EXPECT_THAT(std::vector(words.begin() + 1, words.end()), ::testing::Each(0));
}

TEST(Busload, IsTheShareOfTheSecondThatTheFramesTook) {
  // The load is in hundredths of a percent and is cut off, not rounded. 1000 standard frames with
  // 8000 bytes at 2 µs give 1000 × (47 + 68) × 2e-6 × 1.07 = 0.2461, so 2461; 1000 empty extended
  // frames of 67 bits at 1 µs give 716.9, so 716. A load above the whole second is capped at
  // 10000, and an unknown bit time of 0 gives 0.
  const struct {
    std::uint32_t standard, extended, bytes;
    double bit_time;
    std::uint32_t load;
  } cases[] = {{1000, 0, 8000, 2e-6, 2461},
               {0, 1000, 0, 1e-6, 716},
               {1000, 0, 8000, 5e-5, 10000},
               {1000, 0, 8000, 0, 0}};
  for (const auto& [standard, extended, bytes, bit_time, load] : cases) {
    BusloadCounts counts{standard, bytes, extended, 0};
    EXPECT_EQ(ComputeBusload(counts, bit_time).load, load);
  }
}

TEST(Busload, LosesNoFrameThatIsCountedWhileItIsWorkedOut) {
  constexpr std::uint32_t kFrames = 200'000;
  BusloadCounts counts{};
  BusloadTally one;
  one.Count(Standard(1));
  const auto counting = InBackground([&] {
    for (std::uint32_t i = 0; i < kFrames; ++i) one.AddTo(counts);
  });
  std::uint32_t seen = 0;
  // ComputeBusload takes the counts out as it reads them, so the parts have to add up to kFrames.
  // It runs once more after done becomes true, since the loop's last expression comes before the
  // next test of the condition; without that pass the frames counted last would be missed.
  for (bool done = false; !done; seen += ComputeBusload(counts, 2e-6).standard_frames) {
    done = counting.wait_for(0ms) == std::future_status::ready;
  }
  EXPECT_EQ(seen, kFrames);
}

TEST_F(Measurements, TheLoadIsMeasuredForTheNetAndBeforeOrAfterAHandlesFilter) {
  Start();
  // No standard identifier is enabled in the map, so only extended frames pass these handles'
  // filters.
  const HandleOptions only_extended{.filter_mode = CanFilterStandardMap};
  const Handle net(kNet, only_extended), before(kNet, only_extended), after(kNet, only_extended);
  canEnableBusloadFiltered(before, CanBusloadBeforeFilter);
  canEnableBusloadFiltered(after, CanBusloadAfterFilter);
  CanMessage overlong = Standard(1);
  // A length above 8 must count as 8 bytes: the 100 frames add 800 bytes, not 20000.
  overlong.length = 200;
  FrameList frames(100, overlong);
  frames.resize(150, Extended(1, {1, 2}));

  // A period may end in the middle of a batch, so batches come until one is seen alone.
  const auto shows = [&](std::uint32_t handle, std::array<std::uint32_t, 5> expected) {
    BusloadRecord r{};
    // The handle net has not enabled a filtered measurement, and for it this call returns the load
    // of the whole net.
    canGetBusloadFiltered(handle, &r);
    return expected == std::array{r.standard_frames, r.standard_bytes, r.extended_frames,
                                  r.extended_bytes, r.load};
  };
  // At 2 µs a bit the standard frames take 100 × (47 + 68) = 11500 bits and the extended ones 50 ×
  // (67 + 17) = 4200. Together 15700 × 2e-6 × 1.07 gives 335, and the extended ones alone give 89.
  const auto all_show = [&] {
    return shows(net, {100, 800, 50, 100, 335}) && shows(before, {100, 800, 50, 100, 335}) &&
           shows(after, {0, 0, 50, 100, 89});
  };
  EXPECT_TRUE(Eventually([&] {
    Receive(frames);
    return WaitUntil(all_show, 3s, 10ms);
  }));

  // Frames written here count towards the net's load just as received ones do. The record is read
  // through a handle whose filter stops standard frames, which does not matter for this call.
  net.Write(Standard(1));
  EXPECT_TRUE(Eventually([&] {
    BusloadRecord record{};
    canGetBusloadExtended(after, &record);
    return record.standard_frames == 1;
  }));
}

// 100 frames of 8 bytes at 2 µs a bit take 1.07 × 2e-6 × (47 + 68) × 100 s of the second.
TEST_F(Measurements, EveryChannelHasItsLoadAndAUserTimingTheBitTimeOfItsDevice) {
  Start();
  // The index is the channel within the device, so this belongs to kNet + 1. A user timing has no
  // rate from which the bit time could be derived.
  Device().user_bit_times[1] = 2e-6;
  const Handle second(kNet + 1, {.baud = CanBaudUserTiming | 0x1C});
  // Opened without a bit rate, so that the user timing set by the first handle stays in force.
  const Handle second_filtered(kNet + 1, {.baud = std::nullopt}), third(kNet + 2),
      third_filtered(kNet + 2);
  canEnableBusloadFiltered(second_filtered, CanBusloadAfterFilter);
  canEnableBusloadFiltered(third_filtered, CanBusloadAfterFilter);
  const FrameList frames(100, Standard(1, {1, 2, 3, 4, 5, 6, 7, 8}));

  const auto counts = [](const BusloadRecord& r) {
    return std::array{r.standard_frames, r.standard_bytes, r.extended_frames, r.extended_bytes,
                      r.load};
  };
  const auto all_show = [&] {
    BusloadRecord of_second{}, of_second_filtered{}, of_third{}, of_third_filtered{};
    canGetBusloadExtended(second, &of_second);
    canGetBusloadFiltered(second_filtered, &of_second_filtered);
    canGetBusloadExtended(third, &of_third);
    canGetBusloadFiltered(third_filtered, &of_third_filtered);
    // The same load is expected on both channels, once from the user timing and once from the
    // default rate. The filtered record of the third channel is expected to stay zero.
    constexpr std::array<std::uint32_t, 5> kLoaded{100, 800, 0, 0, 246};
    return counts(of_second) == kLoaded && counts(of_second_filtered) == kLoaded &&
           counts(of_third) == kLoaded && counts(of_third_filtered) == decltype(kLoaded){};
  };
  // A period may end in the middle of a batch, so batches come until one is seen alone.
  EXPECT_TRUE(Eventually([&] {
    Receive(frames, kNet + 1);
    Receive(frames, kNet + 2);
    return WaitUntil(all_show, 3s, 10ms);
  }));
}

TEST_F(Measurements, TheStatusShowsTheDeviceAndClearsItsFlags) {
  Start();
  const Handle handle(kNet, {.baud = std::nullopt});
  std::int32_t age = 0;
  EXPECT_EQ(StatusOf(handle).baud, 0xFFFFFFFF);
  EXPECT_EQ(canGetDiffTimeLastFrame(handle, &age), ErrNetNotInitialised);
  ASSERT_EQ(canSetBaudrate(handle, CanBaud250k), CanOk);
  Receive({Echo(Standard(1))});
  EXPECT_EQ(canGetDiffTimeLastFrame(handle, &age), CanOk);
  // An echo does not count as a received frame, so there is no age to report yet and the call
  // gives -1.
  EXPECT_EQ(age, -1);
  Receive({Standard(1)});
  EXPECT_TRUE(
      Eventually([&] { return canGetDiffTimeLastFrame(handle, &age) == CanOk && age > 5; }));
  EXPECT_LT(age, kPatience.count());

  DeviceInfo& info = Shared().OfDevice(DeviceOf(kNet));
  NetData& net = Shared().OfNet(kNet);
  info.DeviceVersion[2] = 0x10003;
  info.DeviceState = 9;
  info.DeviceFirmwareInfo = 0x12345678;
  net.NetControllerStatus = 0x21;
  net.NetErrorWord = 0x43;
  net.NetReady = 0;
  Device().ReportNetError(0, NetError::BusError);
  using Halves = std::array<std::uint16_t, 16>;
  // Compares the record as sixteen 16-bit halves, which also fixes its layout; the cast compiles
  // only while the record is 32 bytes long. On a little-endian machine the firmware word
  // 0x12345678 appears as 0x5678, 0x1234, and of the version 0x10003 only the low half, 3,
  // remains.
  EXPECT_EQ(std::bit_cast<Halves>(StatusOf(handle)),
            (Halves{0, 0, 3, 0x100, 0, 0, 9, 0x21, 0x88, 0x43, 9, 0, 3, 0, 0x5678, 0x1234}));
  Device().SignalHandleStatus(0);
  // Reading the status above cleared the flags that it reported, so only the one signalled since
  // then is left.
  EXPECT_EQ(StatusOf(handle).handle_status, CanStatusNotReady);
}

TEST_F(Measurements, LevelsAreTheClustersOfTheSamplesSinceTheRestart) {
  Start({72});
  const Handle handle(72);
  LevelHistogram& shared = Shared().InfoOfNet(72).Levels;
  // Present before the first call and therefore part of the starting point: bin 10 reads 0 below,
  // not 1000.
  shared.samples = shared.first[10] = 1000;
  LevelHistResult r;
  ASSERT_EQ(canGetCanLevelHist(handle, 0, &r), CanOk);
  shared.sampling = 1;
  for (const auto& [bin, count] : {std::pair{36, 40}, {35, 50}, {34, 5}, {25, 60}, {26, 3}})
    shared.first[bin] = count;
  for (const auto& [bin, count] : {std::pair{15, 90}, {16, 4}, {25, 1}}) shared.second[bin] = count;

  // One sample short of the 100 from which clusters are worked out: the bins are already filled
  // in, but the cluster counts stay 0.
  shared.samples += 99;
  ASSERT_EQ(canGetCanLevelHist(handle, 0, &r), CanOk);
  EXPECT_THAT(std::tie(r.samples, r.first[10], r.first[35], r.first_upper_count),
              FieldsAre(99, 0, 50, 0));

  ++shared.samples;
  ASSERT_EQ(canGetCanLevelHist(handle, 0, &r), CanOk);
  const auto near = [](double value) { return DoubleNear(value, 1e-5); };
  // A cluster takes the bins next to its peak that reach 0.7 of it. Around bin 35 with 50 the
  // limit is 35, so bin 36 with 40 belongs to it and bin 34 with 5 does not. That makes 90 samples
  // with the mean (35 × 50 + 36 × 40) / 90 = 35.444 bins, and a bin is 0.1 wide.
  EXPECT_THAT(std::tie(r.first_upper_count, r.first_upper_mean, r.first_upper_deviation),
              FieldsAre(90, near(3.54444), near(0.03511)));
  EXPECT_THAT(std::tie(r.first_lower_count, r.first_lower_mean), FieldsAre(60, near(2.5)));
  EXPECT_THAT(std::tie(r.second_lower_count, r.second_lower_mean), FieldsAre(90, near(1.5)));
  double first = 0, second = 0;
  // Mode 1 gives the upper mean of the first line with the lower mean of the second; mode 0,
  // further down, gives the opposite pair.
  EXPECT_EQ(canGetCanLevel(handle, 1, 0, &first, &second), CanOk);
  EXPECT_THAT(std::pair(first, second), FieldsAre(near(3.54444), near(1.5)));

  shared.second[15] = 10;
  ASSERT_EQ(canGetCanLevelHist(handle, 0, &r), CanOk);
  EXPECT_THAT(std::tie(r.second_upper_count, r.second_upper_mean, r.second_upper_deviation),
              FieldsAre(1, near(2.5), 0));
  EXPECT_EQ(canGetCanLevel(handle, 0, 0, &first, &second), CanOk);
  EXPECT_THAT(std::pair(first, second), FieldsAre(near(2.5), near(2.5)));

  // The argument 1 restarts the measurement: the present state becomes the new starting point, so
  // no samples are left.
  ASSERT_EQ(canGetCanLevelHist(handle, 1, &r), CanOk);
  EXPECT_EQ(r.samples, 0u);
}

// A peak search that finds no bin keeps its start, and every bin reaches 0.7 of an empty one.
TEST_F(Measurements, AClusterAroundAnEmptyBinIsTheWholeHistogram) {
  Start({72});
  const Handle handle(72);
  LevelHistogram& shared = Shared().InfoOfNet(72).Levels;
  LevelHistResult r;
  ASSERT_EQ(canGetCanLevelHist(handle, 0, &r), CanOk);
  shared.sampling = 1;
  ASSERT_EQ(canGetCanLevelHist(handle, 1, &r), CanOk);
  shared.samples = shared.second[0] = 200;
  ASSERT_EQ(canGetCanLevelHist(handle, 0, &r), CanOk);
  EXPECT_THAT(std::tie(r.second_lower_count, r.second_lower_mean, r.second_lower_deviation),
              FieldsAre(200, 0, 0));
  // The samples all lie in bin 0, yet they count for the upper cluster as well, because its search
  // found no peak and so took in the whole histogram. An empty histogram, as in first, must give a
  // mean and deviation of 0.
  EXPECT_THAT(std::tie(r.second_upper_count, r.second_upper_mean), FieldsAre(200, 0));
  EXPECT_THAT(std::tie(r.first_upper_count, r.first_upper_mean, r.first_lower_count,
                       r.first_lower_mean, r.first_lower_deviation),
              FieldsAre(0, 0, 0, 0, 0));

  shared.first[0] = 120;
  ASSERT_EQ(canGetCanLevelHist(handle, 0, &r), CanOk);
  // Unlike that of second, the upper cluster of first does not take in bin 0 and stays empty.
  EXPECT_THAT(std::tie(r.first_lower_count, r.first_lower_mean, r.first_upper_count),
              FieldsAre(120, 0, 0));
}

TEST_F(Measurements, TheOldCountersAreThoseOfTheFirstDevice) {
  Start({0});
  // The 77 marks words that the call leaves alone, as word 2074 and counters[6] show below.
  std::vector<std::uint32_t> info(CanDllInfoWords, 77);
  std::array<std::uint32_t, CanLegacyCounterWords> counters{};
  // Without an open handle on the first device both calls are refused.
  EXPECT_EQ(canGetCounter(counters.data()), ErrNetNotInitialised);
  EXPECT_EQ(canGetDllInfo(info.data(), 0), ErrNetNotInitialised);

  const Handle first(0), second(1);
  Device(0).CountFrameStatistics(Standard(1, {1, 2}), 0, Direction::Received);
  counters[6] = 77;
  ASSERT_EQ(canGetCounter(counters.data()), CanOk);
  EXPECT_THAT(std::tie(counters[1], counters[5], counters[6]), FieldsAre(1, 2, 77));
  ASSERT_EQ(canGetDllInfo(info.data(), 0), CanOk);
  const std::map<std::size_t, std::uint32_t> words = {
      {2063, 2}, {2074, 77}, {36875, 0xF801}, {37387, 1}, {37899, 1}, {39948, 2}, {39955, 2}};
  for (const auto& [word, value] : words) EXPECT_EQ(info[word], value) << word;
  EXPECT_STREQ(reinterpret_cast<const char*>(&info[2570 + 64]), "test");
}

TEST_F(Measurements, DumpsAreTextFilesInTheCurrentFolder) {
  Start();
  Shared().DpramImageArea[1][9] = 0xABCD;
  WriteDpRamInFile(1);
  WriteDpRamInFile(2);
  EXPECT_EQ(FileBytes("txdpram02.txt"), "");
  const std::string image = ReadTextFile("txdpram01.txt").value();
  EXPECT_EQ(std::ranges::count(image, '\n'), 256);
  EXPECT_EQ(SplitLines(image).at(1),
            "0020: 00000000 0000ABCD 00000000 00000000 00000000 00000000 00000000 00000000 ");

  if (kOnWindows) return;  // Nobody is there to close the message box.
  // The dump runs backwards from the write index: with 1, record 0 is the newest, and the one
  // before it is the ring's last, 16383.
  Shared().PciTrace.write_index[1] = 1;
  Shared().PciTrace.records[1][0].Store({0x123, 0x8F, {1, 2, 3, 4, 5, 6, 7, 8}, 42, 0xA, 0xB});
  Shared().PciTrace.records[1][16383].Store({0x7, 1, {0xEE}, 41, 0, 0});
  WriteRxBufferInFile(1);
  EXPECT_THAT(FileBytes("txdata00001.txt").substr(0, 200),
              ::testing::StartsWith(
                  "00001 00000042  123 8F  sptr: 000a lptr: 000b 01 02 03 04 05 06 07 08 \r\n"
                  "00002 00000041    7  1  sptr: 0000 lptr: 0000 EE \r\n"));
}

}  // namespace
}  // namespace norvalib::test
