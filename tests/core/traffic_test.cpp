/*
 * Plays the bus with a scripted device while library calls read, write and ask for status, and
 * compares their results, counts and frames. Incoming frames go through `Receive`, which has
 * distributed them when it returns, so a drain can follow at once; `AwaitSent` waits for outgoing
 * ones. Calls that block run in the background, and the test then changes the device or the shared
 * net state under them to see how they end.
 */
#include "core/scripted_test.hpp"

namespace norvalib::test {
namespace {

using Traffic = ScriptedTest;

TEST_F(Traffic, ABadFrameRefusesTheWholeWriteUnlessTheFirstSaysNotToCheck) {
  Start();
  const Handle handle(kNet, {.mode = CanModeEcho});
  CanMessage overlong = Standard(1);
  overlong.length = 255;
  for (const CanMessage& bad : {overlong, Standard(0x800), Extended(0x20000000)}) {
    EXPECT_EQ(Transfer(canWrite, handle, {Standard(1), bad}).first, ErrInvalidParameter);
    EXPECT_EQ(Transfer(canSend, handle, {bad}).first, ErrInvalidParameter);
    EXPECT_EQ(Transfer(canConfirmedTransmit, handle, {bad}).first, ErrInvalidParameter);
  }
  EXPECT_EQ(canWrite(handle, &overlong, nullptr), ErrInvalidParameter);

  // An `rtr` of 0x80 in the first frame turns the checks off for the whole write, so the overlong
  // second frame passes too.
  CanMessage unchecked = Standard(0x800);
  unchecked.rtr = 0x80;
  EXPECT_EQ(Transfer(canConfirmedTransmit, handle, {unchecked, overlong}), Outcome(CanOk, 2));
  // Just these two frames were sent, so the refused writes sent nothing, not even the good frame
  // ahead of a bad one.
  EXPECT_THAT(Device().Sent(), ElementsAre(Remote(Standard(0x800)), overlong));
}

TEST_F(Traffic, FramesAreTidiedAsTheirNetNeeds) {
  Start({kNet, 96, 105, 119});
  CanMessage frame = WithType(Standard(1, {1, 2, 3, 4, 5}), 0x03);
  frame.rtr = 2;
  // The frame goes in with length 5, `rtr` 2 and type 3. Nets 57 and 118 cut the length to 0, 97
  // and 106 keep it, and 119 passes all three values unchanged although it shares its device with
  // 118.
  const std::pair<Net, std::array<int, 3>> cases[] = {
      {kNet, {0, 1, 1}}, {97, {5, 1, 1}}, {106, {5, 1, 1}}, {118, {0, 1, 1}}, {119, {5, 2, 3}}};
  for (const auto& [net, length_rtr_type] : cases) {
    EXPECT_EQ(Transfer(canConfirmedTransmit, Handle(net), {frame}), Outcome(CanOk, 1)) << net;
    const CanMessage sent = AwaitSent(1, net).at(0);
    EXPECT_EQ((std::array<int, 3>{sent.length, sent.rtr, sent.type}), length_rtr_type) << net;
  }
}

TEST_F(Traffic, AWriterWaitsForRoomUntilItsTimeIsUpOrTheNetFails) {
  Start();
  Device().transmits = false;
  const Handle handle(kNet), patient(kNet);
  ASSERT_EQ(canSetTimeout(handle, CanTimeoutTx, 30), CanOk);
  // Nothing is transmitted, so 511 frames fill the net's queue and the 512th finds no room within
  // the timeout.
  EXPECT_EQ(Transfer(canWrite, handle, NumberedFrames(600)), Outcome(ErrTxTimeout, 511));

  const auto write = [&] {
    auto outcome =
        InBackground([&] { return Transfer(canWrite, patient, NumberedFrames(2000, 511)); });
    // The net may fail only once the write is under way, which the busy mark of its slot shows.
    EXPECT_TRUE(Eventually([&] { return Shared().Handles.HandleWriteBusy[SlotOf(patient)] != 0; }));
    return outcome;
  };
  auto failing = write();
  Shared().OfNet(kNet).NetReady = 0;
  // The count is 0 because the 511 frames of the other handle still fill the queue.
  EXPECT_EQ(failing.get(), Outcome(ErrDeviceNotReady, 0));

  Shared().OfNet(kNet).NetReady = 1;
  auto waiting = write();
  Device().transmits = true;
  EXPECT_EQ(waiting.get(), Outcome(CanOk, 2000));
  // Frames 0 to 510 come from the first write and 511 to 2510 from the last. A frame left behind
  // by the failed write would show up here as a duplicate.
  EXPECT_TRUE(SameFrames(AwaitSent(2511), NumberedFrames(2511)));
}

TEST_F(Traffic, OnlyItsOwnEchoConfirmsAFrame) {
  Start();
  Device().echoes = false;
  const Handle handle(kNet);
  const CanMessage frame = Standard(0x10, {1, 2});
  ASSERT_EQ(canSetTimeout(handle, CanTimeoutTx, -1), CanOk);
  auto confirmed = InBackground([&] {
    return Transfer(canConfirmedTransmit, handle, {frame, frame});
  });
  AwaitSent(1);
  // Each of these misses the frame in one respect: no echo flag, another identifier, other data,
  // one byte more, an extended identifier, a remote frame, an error type.
  Receive({frame, Echo(Standard(0x11, {1, 2})), Echo(Standard(0x10, {1, 3})),
           Echo(Standard(0x10, {1, 2, 0})), Echo(Extended(0x10, {1, 2})), Echo(Remote(frame)),
           Echo(WithType(frame, CanTypeError))});
  // Being woken without a matching echo must not count as a confirmation either.
  Device().WakeChannelHandles(0);
  EXPECT_EQ(confirmed.wait_for(50ms), std::future_status::timeout);
  EXPECT_THAT(Device().Sent(), ElementsAre(frame));

  Receive({Echo(frame)});
  AwaitSent(2);
  Shared().OfNet(kNet).NetReady = 0;
  Device().WakeChannelHandles(0);
  // The second frame was sent but not confirmed, and the count covers confirmed frames only.
  EXPECT_EQ(confirmed.get(), Outcome(ErrDeviceNotReady, 1));

  Shared().OfNet(kNet).NetReady = 1;
  ASSERT_EQ(canSetTimeout(handle, CanTimeoutTx, 30), CanOk);
  EXPECT_EQ(Transfer(canConfirmedTransmit, handle, {frame}), Outcome(ErrTxTimeout, 0));
}

TEST_F(Traffic, AHandleThatSkipsFramesStillHasItsOwnConfirmed) {
  Start();
  const Handle skipping(kNet), plain(kNet);
  ASSERT_EQ(canSetSkip(skipping, 2), CanOk);
  Receive(NumberedFrames(7));
  // With a skip of 2, two frames are dropped and the third is delivered: of 0 to 6, that gives 2
  // and 5.
  EXPECT_THAT(skipping.Drain(), ElementsAre(Numbered(2), Numbered(5)));
  EXPECT_EQ(plain.Drain(), NumberedFrames(7));
  // If the skip also applied to the echoes that confirm, two of three frames would wait in vain.
  EXPECT_EQ(Transfer(canConfirmedTransmit, skipping, NumberedFrames(300)), Outcome(CanOk, 300));
}

TEST_F(Traffic, EchoesErrorFramesAndClockMarksGoOnlyToThoseWhoAsk) {
  Start();
  const Handle plain(kNet), other_net(kNet + 1), echoes(kNet, {.mode = CanModeEcho});
  const Handle errors(kNet,
                      {.open_flags = CanOpenErrorFrames, .filter_mode = CanFilterStandardMap});
  const Handle marks(kNet, {.open_flags = CanOpenKeepSyncMark});
  const CanMessage error = WithType(Standard(2), CanTypeError);
  Receive({WithType(Standard(1), CanTypeUnsynchronised), error, Echo(Standard(3))});

  const FrameList frames = plain.Drain();
  ASSERT_THAT(frames, ElementsAre(Standard(1)));
  EXPECT_EQ(frames[0].type, 0);
  EXPECT_EQ(marks.Drain().at(0).type, CanTypeUnsynchronised);
  EXPECT_THAT(echoes.Drain(), ElementsAre(Standard(1), Echo(Standard(3))));
  // The filter holds back `Standard(1)`, but the error frame still arrives.
  EXPECT_THAT(errors.Drain(), ElementsAre(error));
  EXPECT_THAT(other_net.Drain(), IsEmpty());
}

TEST_F(Traffic, AReadSaysWhyItEndsWithoutAFrame) {
  Start();
  const Handle handle(kNet);
  const auto blocked_read = [&] {
    auto outcome = InBackground([&] { return Transfer(canRead, handle); });
    EXPECT_EQ(outcome.wait_for(50ms), std::future_status::timeout);
    return outcome;
  };
  EXPECT_EQ(Transfer(canReadNoWait, handle), Outcome(ErrNoMessage, 0));
  ASSERT_EQ(canSetTimeout(handle, CanTimeoutRx, 20), CanOk);
  EXPECT_EQ(Transfer(canRead, handle), Outcome(ErrNoMessage, 0));

  Device().ReportNetError(0, NetError::BusOff);
  EXPECT_EQ(Transfer(canRead, handle), Outcome(ErrBusState, 0));

  // A timeout of 0 sets no limit, so the reads from here on are still blocked after 50 ms. The
  // bus-off reported above does not end them.
  ASSERT_EQ(canSetTimeout(handle, CanTimeoutRx, 0), CanOk);
  auto broken = blocked_read();
  // The 50 ms do not prove that the other thread has begun to wait, and a break that comes too
  // early could be lost. So it is repeated until the read ends.
  EXPECT_TRUE(Eventually([&] {
    canBreakcanRead(handle);
    return broken.wait_for(0ms) == std::future_status::ready;
  }));
  EXPECT_EQ(broken.get(), Outcome(ErrNoMessage, 0));

  auto served = blocked_read();
  Receive({Standard(1)});
  EXPECT_EQ(served.get(), Outcome(CanOk, 1));

  auto failed = blocked_read();
  Shared().OfNet(kNet).NetReady = 0;
  Device().WakeChannelHandles(0);
  EXPECT_EQ(failed.get().first, ErrDeviceNotReady);
}

TEST_F(Traffic, AnOverflowIsMarkedReportedOnceAndLastsUntilTheRingHasDrained) {
  Start();
  const Handle small(kNet, {.small_ring = true}), large(kNet);
  const Handle unconcerned(kNet, {.open_flags = CanOpenOwnErrors});
  Receive(NumberedFrames(511));
  EXPECT_EQ(StatusOf(small).handle_status, 0);
  // The small ring holds 511 frames, so the 512th overflows it. The large one loses nothing but
  // reports the overflow of its net as well, unless the handle was opened with `CanOpenOwnErrors`.
  Receive({Numbered(511)});
  EXPECT_EQ(StatusOf(small).handle_status, CanStatusOverflow);
  EXPECT_EQ(StatusOf(large).handle_status, CanStatusOverflow);
  EXPECT_EQ(StatusOf(unconcerned).handle_status, 0);

  EXPECT_TRUE(SameFrames(small.Read(485), NumberedFrames(485)));
  // With 26 frames left, 485 to 510, the overflow still lasts and 512 and 513 are dropped. After
  // one more read 25 are left; 514 is still lost, but 515 gets in. The rest is thus 486 to 510 and
  // 515, and 510, the last frame before the gap, bears the mark.
  Receive(NumberedFrames(2, 512));
  small.Read(1);
  Receive(NumberedFrames(2, 514));
  const FrameList rest = small.Drain();
  ASSERT_EQ(rest.size(), 26u);
  EXPECT_THAT(std::vector(rest.begin() + 24, rest.end()),
              ElementsAre(Numbered(510), Numbered(515)));
  EXPECT_THAT((std::array{rest[23].flags, rest[24].flags, rest[25].flags}),
              ElementsAre(0, CanFlagLost, 0));
  EXPECT_EQ(StatusOf(small).handle_status, 0);
  EXPECT_TRUE(SameFrames(large.Drain(), NumberedFrames(516)));

  Device().ReportNetError(0, NetError::Overrun);
  EXPECT_EQ(StatusOf(unconcerned).handle_status, CanStatusOverrun);
}

TEST_F(Traffic, EveryGapThatARacingReaderFindsIsMarked) {
  Start();
  const Handle handle(kNet, {.small_ring = true});
  std::atomic<bool> done = false;
  const auto bus = InBackground([&] {
    for (std::uint32_t next = 0; !done; next += 100) Receive(NumberedFrames(100, next));
  });
  std::uint32_t expected = 0, wrong = 0;
  bool gap_announced = false;
  for (int round = 0; round < 500; ++round) {
    for (const CanMessage& frame : handle.Read(round % 7 * 40 + 1)) {
      // A frame is wrong if its content does not fit its number, if it goes back, or if it leaves
      // a gap that the frame before it did not announce. After a marked 510, for example, 515 is
      // right.
      wrong += frame != Numbered(NumberOf(frame)) || NumberOf(frame) < expected ||
               (NumberOf(frame) > expected && !gap_announced);
      gap_announced = frame.flags & CanFlagLost;
      expected = NumberOf(frame) + 1;
    }
  }
  // This has to come before `bus` goes out of scope, because the future of `std::async` waits in
  // its destructor for the loop to end.
  done = true;
  EXPECT_EQ(wrong, 0u);
}

TEST_F(Traffic, TheFillOfTheBufferCanBeReadAndCleared) {
  Start();
  const Handle handle(kNet, {.small_ring = true});
  const auto status = [&] {
    std::pair<std::uint32_t, double> fill_and_change;
    EXPECT_EQ(canGetBufferStatus(handle, &fill_and_change.first, &fill_and_change.second), CanOk);
    return fill_and_change;
  };
  Receive(NumberedFrames(256));
  EXPECT_EQ(status(), std::pair(50u, 0.0));
  handle.Read(128);
  // The change is the previous fill divided by the present one, here 50 / 25. An empty buffer
  // gives 0 instead of a division by zero.
  EXPECT_EQ(status(), std::pair(25u, 2.0));
  EXPECT_EQ(canClearBuffer(handle), CanOk);
  EXPECT_EQ(status(), std::pair(0u, 0.0));
  Receive({Standard(1)});
  EXPECT_THAT(handle.Drain(), ElementsAre(Standard(1)));
}

TEST_F(Traffic, VirtualNetsAreConnectedOnlyWhenBothAskForIt) {
  Start();
  const Handle sender(27, {.mode = CanModeConnect | CanModeEcho}), listener(28, {.mode = 0});
  sender.Write(Standard(1));
  // Waiting for the echo makes sure that the first frame is done with before net 28 connects. The
  // listener must never see it.
  EXPECT_THAT(sender.Read(1), ElementsAre(Echo(Standard(1))));

  const Handle connecting(28);
  sender.Write(Standard(2));
  const FrameList echo = sender.Read(1), received = listener.Read(1);
  ASSERT_THAT(received, ElementsAre(Standard(2)));
  EXPECT_EQ(received[0].timestamp, echo.at(0).timestamp);
}

}  // namespace
}  // namespace norvalib::test
