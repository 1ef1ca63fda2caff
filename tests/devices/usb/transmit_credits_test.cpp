#include "devices/usb/transmit_credits.hpp"

#include <gtest/gtest.h>

namespace norvalib::usb {
namespace {

const TransmitCredits::ChannelMap kMap = {0, 1, std::nullopt};
/// Seconds in which neither counter moves.
const TransmitCredits::Channels kQuiet = {true, true, false};

/// Where the device held nothing at a start.
const auto kNoLoss = [](Channel channel) { ADD_FAILURE() << "channel " << channel << " lost"; };

/// Frames of channel 0 on USB channel 0, and the device's counter of them.
class Book {
 public:
  Book(std::size_t limit, std::uint16_t counter) : credits(limit), counter_(counter) {
    // A first start at that counter, which owes nothing.
    credits.Add({counter});
    credits.Report(0, counter, 0);
  }

  /// Accepts transfers of `frames` while there is room; gives how many.
  int Fill(std::uint32_t frames) {
    int accepted = 0;
    for (; credits.HasRoom(); ++accepted) credits.Add({frames});
    return accepted;
  }

  /// The device has consumed that many.
  void Consume(std::uint16_t frames) { credits.Report(0, counter_ += frames, 0); }
  std::uint32_t Credited() const { return credits.Consumed(0) - start_; }
  bool Settled() const { return credits.IsSettled(0, 0); }
  /// A second in which the device's counters stand still.
  void Quiet(const std::function<void(Channel)>& lost = kNoLoss) {
    ASSERT_TRUE(credits.AwaitsQuietSecond(kMap)[0]);
    EXPECT_EQ(credits.TakeQuietSecond(kMap, kQuiet, lost), TransmitCredits::AfterQuiet::kGoOn);
  }

  TransmitCredits credits;

 private:
  std::uint16_t counter_;
  std::uint32_t start_ = counter_;
};

struct Wrap {
  const char* name;
  std::uint16_t counter;
};

void PrintTo(const Wrap& row, std::ostream* out) { *out << row.name; }

class TransmitCreditsAt : public ::testing::TestWithParam<Wrap> {};

INSTANTIATE_TEST_SUITE_P(Usb, TransmitCreditsAt,
                         ::testing::Values(Wrap{"Start", 0}, Wrap{"BeforeTheWrap", 65'530}),
                         [](const ::testing::TestParamInfo<Wrap>& row) { return row.param.name; });

// Ten frames a transfer, four in flight. The first write fails, and the device takes it or not.
TEST_P(TransmitCreditsAt, AFailedWriteCountsOnceTheDeviceShowsThatItTookIt) {
  for (const bool taken : {true, false}) {
    SCOPED_TRACE(taken ? "taken" : "not taken");
    Book book(4, GetParam().counter);
    book.credits.Add({10});
    book.credits.Withdraw({10});
    EXPECT_EQ(book.Fill(10), 3) << "the failed one keeps its place";
    book.Consume(10);
    EXPECT_EQ(book.Fill(10), 1) << "the device may still hold the other three";
    book.Consume(20);
    EXPECT_EQ(book.Credited(), 30u);
    EXPECT_FALSE(book.Settled());

    book.Consume(taken ? 20 : 10);
    EXPECT_EQ(book.Credited(), taken ? 50u : 40u);
    // Had it arrived, the device would have consumed it first, and still hold the last ten; a
    // quiet second in which the device has consumed exactly what surely reached it takes it for
    // one that never arrived.
    EXPECT_EQ(book.Settled(), taken);
    if (!taken) book.Quiet();
    EXPECT_TRUE(book.Settled());
    EXPECT_EQ(book.credits.Sent(0), book.credits.Consumed(0));
    EXPECT_EQ(book.Fill(10), 4);
  }
}

// A full transfer of four fails, then frames go one at a time, each consumed before the next. The
// failed one may lie before each of them, so the places fill; a quiet second frees them.
TEST(TransmitCredits, AFailedWriteThatNeverArrivedIsGivenUpOnceTheRestIsConsumed) {
  Book book(4, 0);
  book.credits.Add({4});
  book.credits.Withdraw({4});
  book.credits.Add({1});
  EXPECT_FALSE(book.credits.AwaitsQuietSecond(kMap)[0]) << "the device has not consumed it yet";
  EXPECT_EQ(book.Fill(1), 2);
  for (int frame = 0; frame < 3; ++frame) book.Consume(1);
  EXPECT_FALSE(book.Settled());
  EXPECT_FALSE(book.credits.HasRoom());

  book.Quiet();
  EXPECT_TRUE(book.Settled());
  EXPECT_EQ(book.Fill(1), 4);
}

// Two frames on each channel in a write that fails, yet reaches the device, which sends them one by
// one. The first that it reports brings back the whole write.
TEST(TransmitCredits, AFailedWriteThatArrivedCountsWhollyFromItsFirstFrameConsumed) {
  TransmitCredits credits(4);
  credits.Add({2, 2});
  credits.Withdraw({2, 2});
  credits.Report(0, 1, 0);
  EXPECT_EQ(credits.Sent(0), 2u);
  EXPECT_EQ(credits.Sent(1), 2u);
  EXPECT_FALSE(credits.IsSettled(0, 0));
  EXPECT_FALSE(credits.IsSettled(1, 1));

  credits.Report(0, 2, 0);
  credits.Report(1, 2, 1);
  EXPECT_TRUE(credits.IsSettled(0, 0));
  EXPECT_TRUE(credits.IsSettled(1, 1));
  EXPECT_TRUE(credits.HasRoom());
}

// Frame 0 waits in the device while its bus takes nothing; the next write fails and never arrives.
// Its loss report covers that write's frames, not frame 0.
TEST_P(TransmitCreditsAt, ALossReportLeavesOutWhatTheDeviceSurelyHolds) {
  Book book(4, GetParam().counter);
  book.credits.Add({1});
  book.credits.Add({1});
  book.credits.Withdraw({1});
  EXPECT_FALSE(book.Settled()) << "frame 0 is inside";
  EXPECT_TRUE(book.credits.MayHoldUnreported(0, 0)) << "an outage now loses it";
  EXPECT_FALSE(book.credits.AwaitsQuietSecond(kMap)[0]);

  book.Consume(1);
  EXPECT_FALSE(book.Settled()) << "the failed write may have arrived";
  book.Quiet();
  EXPECT_TRUE(book.Settled());
  EXPECT_EQ(book.Fill(1), 4);
}

// Channel 1's bus takes nothing while frames are written to it. Channel 0 has sent all but a write
// that failed and never arrived: its own quiet second settles it, and reports nothing more.
TEST(TransmitCredits, EachChannelIsDecidedByItsOwnQuietSecondAndCounts) {
  TransmitCredits credits(16);
  const TransmitCredits::Channels first = {true, false, false};
  credits.Add({0, 1});
  credits.Add({1, 0});
  credits.Withdraw({1, 0});
  credits.Add({1, 0});
  credits.Report(0, 1, 0);
  const auto awaits = credits.AwaitsQuietSecond(kMap);
  EXPECT_TRUE(awaits[0]);
  EXPECT_FALSE(awaits[1]);
  for (int second = 0; second < 3; ++second) {
    credits.Add({0, 1});
    EXPECT_EQ(credits.TakeQuietSecond(kMap, first, kNoLoss), TransmitCredits::AfterQuiet::kGoOn);
    credits.Add({1, 0});
    credits.Report(0, static_cast<std::uint16_t>(2 + second), 0);
    EXPECT_TRUE(credits.IsSettled(0, 0));
    EXPECT_FALSE(credits.IsSettled(1, 1));
  }
}

// Two frames short of the wrap of the totals, a write of four fails and never arrives, and a frame
// follows it. Once a quiet second has settled it, all four places are free.
TEST(TransmitCredits, ASettledWriteGivesItsPlacesBackAcrossTheWrapOfTheTotals) {
  constexpr std::uint32_t kBeforeTheWrap = 0xFFFF'FFFE;
  Book book(4, 0);
  book.credits.Add({kBeforeTheWrap});
  for (std::uint32_t left = kBeforeTheWrap; left != 0;) {
    const std::uint32_t step = std::min<std::uint32_t>(left, 30'000);
    book.Consume(static_cast<std::uint16_t>(step));
    left -= step;
  }
  ASSERT_TRUE(book.Settled());
  book.credits.Add({4});
  book.credits.Withdraw({4});
  book.credits.Add({1});
  book.Consume(1);
  book.Quiet();
  EXPECT_TRUE(book.Settled());
  EXPECT_EQ(book.Fill(1), 4);
}

// Three frames before a start without reply, then fifty; sixteen transfers may be in flight.
TEST_P(TransmitCreditsAt, AStartWithoutReplyCreditsTheLesserReadingUntilOneIsRuledOut) {
  enum Start { kLost, kTaken, kNeverQueued };
  const std::uint16_t last = GetParam().counter + 3;
  for (const Start start : {kLost, kTaken, kNeverQueued}) {
    SCOPED_TRACE(start);
    const bool restarted = start == kTaken;
    Book book(16, GetParam().counter);
    book.credits.Add({3});
    book.Consume(3);
    book.credits.AwaitStart();
    book.credits.StartUnanswered(start != kNeverQueued, kMap);
    for (int transfer = 0; transfer < 5; ++transfer) book.credits.Add({10});

    // The device has consumed forty since the start, by its counter.
    const auto counted = static_cast<std::uint16_t>(restarted ? 40 : last + 40);
    book.credits.Report(0, counted, 0);
    // It has gone on from 3, or counts from 0: the lesser, unless going on wraps.
    const std::uint32_t going_on = 3 + static_cast<std::uint16_t>(counted - last);
    const std::uint32_t lesser = std::min<std::uint32_t>(going_on, 3u + counted);
    EXPECT_EQ(book.Credited(), start == kNeverQueued ? going_on : lesser);
    EXPECT_FALSE(book.Settled());

    // All fifty are consumed. Where the lesser reading is the right one, the other now credits
    // more than was sent; where it is not, no report can rule it out.
    book.credits.Report(0, static_cast<std::uint16_t>(counted + 10), 0);
    const bool ruled_out = start == kNeverQueued || restarted == (going_on > 3u + counted);
    EXPECT_EQ(book.Settled(), ruled_out);
    EXPECT_EQ(book.credits.AwaitsQuietSecond(kMap)[0], !ruled_out);
    if (!ruled_out) {
      EXPECT_EQ(book.credits.TakeQuietSecond(kMap, kQuiet, kNoLoss),
                TransmitCredits::AfterQuiet::kRestartDevice);
    }
    // A start that is answered ends the doubt, and reports lost what may or may not have been
    // consumed; it cannot tell whether the device still holds those.
    book.credits.AwaitStart();
    const auto uncertain = book.credits.StartAnswered(kMap);
    EXPECT_EQ(uncertain[0], !ruled_out);
    EXPECT_TRUE(book.credits.IsSettled(0, 0));
    EXPECT_EQ(book.credits.AwaitsQuietSecond(kMap)[0], !ruled_out);
  }
}

// Three frames before a start whose reply comes too late, then fifty. The reply shows that the
// device has started its counters again, as it sent it or before; without a report since the start,
// what it reports next can only count from 0.
TEST(TransmitCredits, ALateReplyToAStartLetsTheNextReportCountFromZero) {
  struct Row {
    const char* name;
    std::optional<std::uint16_t> before;  ///< A report between the start and its reply.
    std::uint16_t after;
  };
  // After 40, 13 can only count from 0. Without a report before the reply, 50 is all fifty, though
  // going on from 3 would fit as well.
  for (const Row& row : {Row{"after a report", 40, 13}, Row{"before any report", {}, 50}}) {
    SCOPED_TRACE(row.name);
    Book book(16, 0);
    book.credits.Add({3});
    book.Consume(3);
    book.credits.AwaitStart();
    book.credits.StartUnanswered(true, kMap);
    for (int transfer = 0; transfer < 5; ++transfer) book.credits.Add({10});
    if (row.before) book.credits.Report(0, *row.before, 0);
    EXPECT_EQ(book.credits.StartAnswered(kMap)[0], false);
    book.credits.Report(0, row.after, 0);
    EXPECT_TRUE(book.credits.IsSettled(0, 0));
    EXPECT_FALSE(book.credits.AwaitsQuietSecond(kMap)[0]) << "no restart";
    EXPECT_EQ(book.Credited(), 53u);
  }
}

// Three frames before a start without reply, then fifty, of which the device has consumed ten
// as it goes on, or thirteen from 0. Its late reply shows that it has started again by then, so
// that what it reports next may count from 0 since the reply, from 0 since the start, or go on.
TEST(TransmitCredits, ALateReplyAfterAReportLeavesAllThreeReadingsOpen) {
  Book book(16, 0);
  book.credits.Add({3});
  book.Consume(3);
  book.credits.AwaitStart();
  book.credits.StartUnanswered(true, kMap);
  for (int transfer = 0; transfer < 5; ++transfer) book.credits.Add({10});
  book.credits.Report(0, 13, 0);
  EXPECT_EQ(book.credits.StartAnswered(kMap)[0], false);
  // All fifty consumed, forty of them since the reply: the least reading credits forty.
  book.credits.Report(0, 40, 0);
  EXPECT_EQ(book.Credited(), 40u);
  EXPECT_FALSE(book.Settled());
  ASSERT_TRUE(book.credits.AwaitsQuietSecond(kMap)[0]);
  EXPECT_EQ(book.credits.TakeQuietSecond(kMap, kQuiet, kNoLoss),
            TransmitCredits::AfterQuiet::kRestartDevice);
}

// Four transfers of a frame in the device, which reports its counter on its own after the start is
// queued and before it answers: the same counter, or one frame more.
TEST(TransmitCredits, AReportBeforeTheReplyToAStartCountsOn) {
  struct Row {
    std::uint16_t counter;
    std::uint32_t owed;
    bool room;
  };
  for (const Row& row : {Row{1, 4, false}, Row{2, 3, true}}) {
    SCOPED_TRACE(row.counter);
    Book book(4, 1);
    EXPECT_EQ(book.Fill(1), 4);
    book.credits.AwaitStart();
    book.credits.Report(0, row.counter, 0);
    EXPECT_EQ(book.credits.StartAnswered(kMap)[0], false) << "nothing is in doubt";
    EXPECT_EQ(book.credits.Sent(0), row.owed);
    EXPECT_EQ(book.credits.HasRoom(), row.room);
    book.credits.Report(0, static_cast<std::uint16_t>(row.owed), 0);
    EXPECT_TRUE(book.Settled());
  }
}

// Ten frames before a start whose reply is lost, then fifty. The device reports four consumed
// since it started again, or fourteen as it went on, while the host still waits for the reply:
// either way fourteen, since going on from ten to four would credit more than was sent.
TEST(TransmitCredits, AReportWhileAStartAwaitsAReplyThatNeverComesMayCountFromZero) {
  for (const std::uint16_t counter : {4, 14}) {
    SCOPED_TRACE(counter);
    Book book(16, 0);
    book.credits.Add({10});
    book.Consume(10);
    for (int transfer = 0; transfer < 5; ++transfer) book.credits.Add({10});
    book.credits.AwaitStart();
    book.credits.Report(0, counter, 0);
    book.credits.StartUnanswered(true, kMap);
    EXPECT_EQ(book.Credited(), 14u);
    EXPECT_FALSE(book.Settled());
  }
}

// Four transfers of ten in the device, which consumes one before a start that is answered. Ten
// frames follow; the device reports ten, which may be what it kept or the ten that followed.
TEST(TransmitCredits, WhatTheDeviceHeldAtAStartCountsUntilItShowsItKeptItOrIsGivenUp) {
  for (const bool keeps : {true, false}) {
    SCOPED_TRACE(keeps ? "keeps" : "drops");
    Book book(4, 0);
    EXPECT_EQ(book.Fill(10), 4);
    book.Consume(10);
    book.credits.AwaitStart();
    book.credits.StartAnswered(kMap);
    book.credits.Add({10});
    book.credits.Report(0, 10, 0);
    EXPECT_FALSE(book.Settled()) << "it may still hold thirty";
    EXPECT_TRUE(book.credits.AwaitsQuietSecond(kMap)[0]);

    if (keeps) {
      // One more than the ten shows that it kept one of them, not that it kept them all.
      book.credits.Report(0, 11, 0);
      EXPECT_TRUE(book.credits.AwaitsQuietSecond(kMap)[0]);
      book.credits.Report(0, 40, 0);
      EXPECT_TRUE(book.Settled());
      EXPECT_FALSE(book.credits.AwaitsQuietSecond(kMap)[0]);
    } else {
      // It has consumed exactly what was written since the start, and no more: a device that kept
      // the thirty would have had to stop at that very frame.
      Channel lost = kChannelCount;
      book.Quiet([&](Channel channel) { lost = channel; });
      EXPECT_EQ(lost, 0u);
      EXPECT_TRUE(book.Settled());
      EXPECT_EQ(book.Fill(10), 4) << "their places are free";
    }
  }
}

TEST(TransmitCredits, WhatTheDeviceHeldAtAnAnsweredStartStaysOwedAndInFlight) {
  Book book(4, 65'530);
  EXPECT_EQ(book.Fill(10), 4);
  book.Consume(15);
  book.credits.AwaitStart();
  EXPECT_EQ(book.credits.StartAnswered(kMap)[0], false);
  EXPECT_EQ(book.credits.Sent(0), 25u);
  EXPECT_EQ(book.Fill(10), 1) << "three transfers are still in the device";
  book.credits.Report(0, 25, 0);
  EXPECT_EQ(book.credits.Sent(0) - book.credits.Consumed(0), 10u);
  book.credits.Report(0, 35, 0);
  EXPECT_TRUE(book.credits.IsSettled(0, 0));
}

}  // namespace
}  // namespace norvalib::usb
