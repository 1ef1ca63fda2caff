// The credit book against a model of the device's transmit side, written from what the device does
// rather than from the book. Frames are numbered per channel in the order written, so that each
// check names the frames that went out, were dropped or are still inside. Random sequences run
// with every event; one that breaks a rule is shortened and printed in the notation of the fixed
// cases below, so that it can be pasted into their table.
//
// Notation, one word per event:
//   w3+1      a transfer of 3 frames of channel 0 and 1 of channel 1, written if the book has room;
//   w3+1!     its write fails, though the device takes it; w3+1x: it fails and never arrives
//   c0:5      the device sends up to 5 frames of USB channel 0, if that bus runs
//   r         the device reports its counters
//   b0 g0     bus 0 is blocked; runs again
//   s         a second passes (a quiet second, if the book awaits one and no counter has moved)
//   f0        channel 0 is flushed: done, lost (a loss is reported) or wait (not done yet)
//   [A ... ]  a start (the bit-rate change) whose reply comes at ]; the device acts as it answers
//   [U ... ]  a start that gets no reply, though the device acts on it, at a or at ]
//   [L ... ]  the same, with a reply that comes late, at l
//   [N ... ]  a start that gets no reply, and that the device never acts on
//   [H        a start that never leaves the host
//   fill      transfers of one frame of channel 0 while the book has room: how many
// The two CAN channels are USB channels 0 and 1; the third has no USB channel.

#include <deque>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "devices/usb/transmit_credits.hpp"
#include "faults/fault_run.hpp"

namespace norvalib::usb {
namespace {

const TransmitCredits::ChannelMap kMap = {0, 1, std::nullopt};
constexpr int kQuietSecondsToSettle = 3;

struct Generation {
  const char* name;
  std::size_t places;  ///< Transfers that the device holds.
  std::uint32_t frames_per_transfer;
};

constexpr Generation kFirst{"FirstGeneration", 4, 4};
constexpr Generation kUsb2{"Usb2Generation", 16, 16};

/// What a device does with the frames it holds when a start reaches it.
enum class Kind { kKeeps, kDrops };

struct Scenario {
  Generation generation;
  Kind kind;
  /// Every start answered, a report after each frame sent, no failed write and no quiet second.
  bool main_path = false;
  /// The device reports only while its counters stand still.
  bool reports_when_still = false;
};

enum class Op {
  kWrite,
  kSend,
  kReport,
  kBlock,
  kRun,
  kSecond,
  kFlush,
  kStart,
  kAct,
  kEnd,
  kLate,
  kFill
};
enum class WriteEnd { kTaken, kFailedArrived, kFailedLost };
enum class StartEnd { kAnswered, kActedOn, kAnsweredLate, kIgnored, kNeverSent };
constexpr std::string_view kStartLetters = "AULNH";

struct Event {
  Op op;
  std::uint32_t first = 0;   ///< The frames of channel 0, or the channel.
  std::uint32_t second = 0;  ///< The frames of channel 1, or how many.
  int end = 0;               ///< A WriteEnd or a StartEnd.
};

Event ParseWord(const std::string& word) {
  const auto number = [&](std::size_t at) {
    return static_cast<std::uint32_t>(std::stoul(word.substr(at)));
  };
  switch (word[0]) {
    case 'w': {
      const int end = word.back() == '!' ? 1 : word.back() == 'x' ? 2 : 0;
      return {Op::kWrite, number(1), number(word.find('+') + 1), end};
    }
    case 'c': return {Op::kSend, number(1), number(word.find(':') + 1)};
    case 'r': return {Op::kReport};
    case 'b': return {Op::kBlock, number(1)};
    case 'g': return {Op::kRun, number(1)};
    case 's': return {Op::kSecond};
    case 'f': return word == "fill" ? Event{Op::kFill} : Event{Op::kFlush, number(1)};
    case '[': return {Op::kStart, 0, 0, static_cast<int>(kStartLetters.find(word[1]))};
    case 'a': return {Op::kAct};
    case ']': return {Op::kEnd};
    case 'l': return {Op::kLate};
  }
  throw std::invalid_argument(word);
}

std::vector<Event> Parse(std::string_view text) {
  std::istringstream words{std::string(text)};
  std::vector<Event> events;
  for (std::string word; words >> word;) events.push_back(ParseWord(word));
  return events;
}

std::string Text(const Event& event) {
  const std::string first = std::to_string(event.first);
  switch (event.op) {
    case Op::kWrite: {
      constexpr std::array<const char*, 3> kEnds = {"", "!", "x"};
      return "w" + first + "+" + std::to_string(event.second) + kEnds.at(event.end);
    }
    case Op::kSend: return "c" + first + ":" + std::to_string(event.second);
    case Op::kReport: return "r";
    case Op::kBlock: return "b" + first;
    case Op::kRun: return "g" + first;
    case Op::kSecond: return "s";
    case Op::kFlush: return "f" + first;
    case Op::kStart: return std::string("[") + kStartLetters[event.end];
    case Op::kAct: return "a";
    case Op::kEnd: return "]";
    case Op::kLate: return "l";
    case Op::kFill: return "fill";
  }
  return "?";
}

std::string Text(const std::vector<Event>& events) {
  std::string text;
  for (const Event& event : events) text += (text.empty() ? "" : " ") + Text(event);
  return text;
}

using Numbers = std::array<std::vector<std::uint32_t>, kUsbChannels>;

/// "1-4,7", or "-".
std::string Ranges(std::vector<std::uint32_t> numbers) {
  std::ranges::sort(numbers);
  std::string text;
  for (std::size_t i = 0; i < numbers.size();) {
    std::size_t last = i;
    while (last + 1 < numbers.size() && numbers[last + 1] == numbers[last] + 1) ++last;
    text += (text.empty() ? "" : ",") + std::to_string(numbers[i]);
    if (last > i) text += "-" + std::to_string(numbers[last]);
    i = last + 1;
  }
  return text.empty() ? "-" : text;
}

/// The device's transmit side. It sends the frames of each USB channel in order, and frees the
/// place of a transfer once it has sent as many frames, on either channel, as it had received up
/// to the end of that transfer.
class ModelDevice {
 public:
  explicit ModelDevice(Kind kind) : kind_(kind) {}

  void Receive(const Numbers& frames) {
    for (UsbChannel u = 0; u < kUsbChannels; ++u) {
      inside_[u].insert(inside_[u].end(), frames[u].begin(), frames[u].end());
      received_ += frames[u].size();
    }
    marks_.push_back(received_);
  }

  bool SendOne(UsbChannel u) {
    if (blocked[u] || inside_[u].empty()) return false;
    inside_[u].pop_front();
    ++counters_[u];
    ++sent_;
    while (!marks_.empty() && sent_ >= marks_.front()) marks_.pop_front();
    return true;
  }

  /// The bit-rate change. Gives what it drops.
  Numbers Start() {
    counters_ = {};
    return kind_ == Kind::kDrops ? DropAll() : Numbers{};
  }

  /// From its boot loader, which holds nothing.
  Numbers Restart() {
    counters_ = {};
    return DropAll();
  }

  std::uint16_t Counter(UsbChannel u) const { return counters_[u]; }
  const std::deque<std::uint32_t>& Inside(UsbChannel u) const { return inside_[u]; }
  std::size_t Places() const { return marks_.size(); }
  bool IsEmpty() const { return inside_[0].empty() && inside_[1].empty(); }
  bool SendsNothing() const {
    return (blocked[0] || inside_[0].empty()) && (blocked[1] || inside_[1].empty());
  }

  std::array<bool, kUsbChannels> blocked{};

 private:
  Numbers DropAll() {
    Numbers dropped;
    for (UsbChannel u = 0; u < kUsbChannels; ++u) {
      dropped[u].assign(inside_[u].begin(), inside_[u].end());
      inside_[u].clear();
    }
    marks_.clear();
    sent_ = received_;
    return dropped;
  }

  const Kind kind_;
  std::array<std::deque<std::uint32_t>, kUsbChannels> inside_;
  std::array<std::uint16_t, kUsbChannels> counters_{};
  std::deque<std::uint64_t> marks_;
  std::uint64_t received_ = 0;
  std::uint64_t sent_ = 0;
};

struct Violation {
  int rule;
  std::string what;
};

/// The rules, checked as the events happen. A loss report on a channel covers the frames written on
/// it before the report, but for those that the host knows the device still holds: frames that it
/// wrote without a failure since the last start that may have reached the device, and that the
/// device cannot have sent by what it sent on the channel since then, nor by its counter, which
/// may count from that start.
/// 1. No frame is lost unless a loss is reported on its channel, at the latest by the next flush
///    that ends.
/// 2. No flush ends while the device holds a frame of its channel that no loss report covers.
/// 3. Nothing is owed for good: once the device has sent all, a few quiet seconds settle the book
///    and free a place; once it has sent the next transfer and a quiet second has shown it, every
///    place is free.
/// 4. While its buses take nothing, the device is never given more than one transfer beyond the
///    places it has.
/// 5. On the main path a device that keeps what it holds never has a loss reported.
///
/// The one exception: a quiet second in which the device has sent exactly the frames written to a
/// channel since the last quiet second that gave frames up may be taken for one that dropped what
/// it held of the channel. A
/// second gives up frames, or a place, and so does a start that may have reached the device, and
/// the device's own start, after which the book is less sure of what it holds. Once such a second
/// has passed while the device still holds frames, with frames written since, rules 2 and 4 rest
/// until it holds none and has reported so: until then nothing can tell the book that it was
/// wrong.
class Checker {
 public:
  explicit Checker(const Scenario& scenario) : scenario_(scenario) {}

  void Written(Channel channel, const std::vector<std::uint32_t>& frames, bool taken) {
    for (GiveUp& since : since_give_up_[channel]) {
      since.tally.written += frames.size();
      if (taken) since.tally.taken += frames.size();
    }
    if (taken) sure_[channel].insert(sure_[channel].end(), frames.begin(), frames.end());
  }
  void Sent(UsbChannel u) {
    for (GiveUp& since : since_give_up_[u]) ++since.tally.sent;
    ++sent_since_start_[u];
  }

  /// A start that may have reached the device, or its late reply. After a start the device's
  /// count may go on or start again; the count since the start is never less than the latter.
  void Started(bool counts_again) {
    sure_ = {};
    if (counts_again) sent_since_start_ = {};
  }

  /// While the exception rests rules 2 and 4, the book has taken what the device holds for sent:
  /// a start that drops it then loses frames that the book cannot know of.
  void Lost(Channel channel, std::uint32_t frame) {
    lost_[channel].push_back(frame);
    if (!Covered(channel, frame) && !waived_) untold_[channel].push_back(frame);
  }

  void LossReported(Channel channel, std::uint32_t last_written, const ModelDevice& device) {
    const auto& sure = sure_[channel];
    const std::size_t sent =
        std::max<std::size_t>(sent_since_start_[channel], device.Counter(channel));
    const auto held = std::span(sure).subspan(std::min(sent, sure.size()));
    const auto& inside = device.Inside(channel);
    covered_[channel].resize(last_written + 1);
    for (std::uint32_t frame = 1; frame <= last_written; ++frame) {
      const bool known = std::ranges::find(held, frame) != held.end() &&
                         std::ranges::find(inside, frame) != inside.end();
      if (!known) covered_[channel][frame] = true;
    }
    std::erase_if(untold_[channel], [&](std::uint32_t frame) { return Covered(channel, frame); });
    if (scenario_.main_path && scenario_.kind == Kind::kKeeps) {
      Fail(5, "a loss was reported on channel " + std::to_string(channel) + " on the main path");
    }
  }

  /// Rule 4, before a transfer reaches the device.
  void Arrives(const ModelDevice& device) {
    if (waived_ || !device.SendsNothing() || device.Places() <= scenario_.generation.places) return;
    Fail(4, "a transfer went to a device that already held " + std::to_string(device.Places()) +
                " transfers, with room for " + std::to_string(scenario_.generation.places) +
                ", while its buses took nothing");
  }

  /// Rules 1 and 2, for a flush that reports done.
  void FlushDone(Channel channel, bool lost, const ModelDevice& device) {
    if (!lost && !untold_[channel].empty()) {
      Fail(1, "channel " + std::to_string(channel) + " lost " + Ranges(untold_[channel]) +
                  " and a flush reports no loss");
    }
    if (lost) untold_[channel].clear();
    std::vector<std::uint32_t> uncovered;
    for (const std::uint32_t frame : device.Inside(channel)) {
      if (!Covered(channel, frame)) uncovered.push_back(frame);
    }
    if (!waived_ && !uncovered.empty()) {
      Fail(2, "a flush of channel " + std::to_string(channel) + " is done while the device holds " +
                  Ranges(uncovered) + ", which no loss report covers");
    }
  }

  /// Before the book takes a quiet second.
  /// `room`: whether the book would let a transfer go, which could show what the device holds.
  /// `quiet`: the channels whose counters have not moved in that second.
  void QuietSecond(const ModelDevice& device, bool room, const TransmitCredits::Channels& quiet) {
    // Whether the failed writes count or not.
    const auto exact = [](const Tally& tally) {
      return tally.taken <= tally.sent && tally.sent <= tally.written;
    };
    for (UsbChannel u = 0; u < kUsbChannels; ++u) {
      if (!quiet[u] || device.Inside(u).empty()) continue;
      for (const GiveUp& since : since_give_up_[u]) {
        const bool shown = since.tally.taken != 0 || (since.quiet && !room);
        if (shown && exact(since.tally)) waived_ = true;
      }
    }
  }

  /// A moment from which the exception may count for each of the `channels`, a quiet second of
  /// theirs or a start: the book may compare with any of the last few.
  void GaveUp(bool quiet, const TransmitCredits::Channels& channels = {true, true, false}) {
    for (UsbChannel u = 0; u < kUsbChannels; ++u) {
      if (!channels[u]) continue;
      auto& since = since_give_up_[u];
      if (since.size() == kGiveUpsKept) since.pop_front();
      since.push_back({quiet});
    }
  }

  void Restarted() {
    since_give_up_ = {};
    Started(true);
  }

  /// `seen`: the book has the device's counters as they stand.
  void Stepped(const ModelDevice& device, bool seen) {
    if (device.IsEmpty() && seen) waived_ = false;
  }

  void Fail(int rule, std::string what) {
    if (!violation) violation = Violation{rule, std::move(what)};
  }

  std::string Describe(const ModelDevice& device) const {
    std::string text;
    for (UsbChannel u = 0; u < kUsbChannels; ++u) {
      const std::vector<std::uint32_t> inside(device.Inside(u).begin(), device.Inside(u).end());
      std::vector<std::uint32_t> covered;
      for (std::uint32_t frame = 1; frame < covered_[u].size(); ++frame) {
        if (covered_[u][frame]) covered.push_back(frame);
      }
      text += "channel " + std::to_string(u) + ": inside " + Ranges(inside) + ", lost " +
              Ranges(lost_[u]) + ", loss reports cover " + Ranges(covered) + "; ";
    }
    return text + "places taken " + std::to_string(device.Places());
  }

  std::optional<Violation> violation;

 private:
  struct Tally {
    std::uint32_t written = 0;
    std::uint32_t taken = 0;  ///< Of those written, in writes that did not fail.
    std::uint32_t sent = 0;
  };

  const Scenario scenario_;
  bool Covered(Channel channel, std::uint32_t frame) const {
    return frame < covered_[channel].size() && covered_[channel][frame];
  }

  std::array<std::vector<bool>, kUsbChannels> covered_;
  /// Written without a failure since the last start, and what the device has sent since.
  Numbers sure_;
  std::array<std::uint32_t, kUsbChannels> sent_since_start_{};
  Numbers lost_;
  Numbers untold_;  ///< Lost, and neither covered by a loss report nor told by a flush.
  struct GiveUp {
    bool quiet;
    Tally tally{};
  };
  static constexpr std::size_t kGiveUpsKept = 4;
  std::array<std::deque<GiveUp>, kUsbChannels> since_give_up_;
  bool waived_ = false;
};

struct Outcome {
  std::optional<Violation> violation;
  std::vector<Event> applied;
  std::string results;
  std::string state;
};

/// What the device class does around the book: writes only while it has room, reports a loss where
/// a write fails, a start leaves frames in doubt or a quiet second gives frames up, and restarts
/// the device when the book asks for it.
class Harness {
 public:
  explicit Harness(const Scenario& scenario)
      : scenario_(scenario),
        credits_(scenario.generation.places),
        device_(scenario.kind),
        checker_(scenario) {
    credits_.Reset();
    credits_.ForgetTransfers();
    credits_.AwaitStart();
    Answered();
  }

  void Apply(const Event& event) {
    if (checker_.violation || !Applies(event)) return;
    applied_.push_back(event);
    checker_.Stepped(device_, Seen());
    Watch();
  }

  /// The buses run until the device has sent all, and a few quiet seconds pass: all must be
  /// settled. Then a transfer goes out, and after a quiet second the whole credit must be back.
  void Drain() {
    if (window_) End();
    late_reply_ = false;
    SendAll();
    for (int second = 0; second < kQuietSecondsToSettle; ++second) {
      Second();
      Watch();
    }
    for (Channel channel = 0; channel < kUsbChannels; ++channel) {
      if (!credits_.IsSettled(channel, channel)) {
        checker_.Fail(3, "channel " + std::to_string(channel) + " is owed frames for good");
      }
    }
    if (!credits_.HasRoom()) checker_.Fail(3, "no room once the device has sent all");
    if (checker_.violation) return;
    Flush(0);
    Flush(1);
    Write({1, 1}, WriteEnd::kTaken);
    SendAll();
    Second();
    device_.blocked = {true, true};
    if (const std::size_t room = Fill();
        room < scenario_.generation.places && !checker_.violation) {
      checker_.Fail(3, "room for " + std::to_string(room) + " transfers of " +
                           std::to_string(scenario_.generation.places) + " once all is sent");
    }
  }

  Outcome Result() const {
    return {checker_.violation, applied_, results_, checker_.Describe(device_)};
  }

 private:
  bool Applies(const Event& event) {
    switch (event.op) {
      case Op::kWrite: return !window_ && Write({event.first, event.second}, WriteEnd(event.end));
      case Op::kSend: return Send(event.first, event.second);
      case Op::kReport:
        if (scenario_.reports_when_still && !device_.SendsNothing()) return false;
        Report();
        return true;
      case Op::kBlock:
      case Op::kRun: {
        const bool blocked = event.op == Op::kBlock;
        if (device_.blocked.at(event.first) == blocked) return false;
        device_.blocked[event.first] = blocked;
        return true;
      }
      case Op::kSecond: return !window_ && Second();
      case Op::kFlush: Flush(event.first); return true;
      case Op::kStart: return !window_ && Start(StartEnd(event.end));
      case Op::kAct:
        if (!window_ || acted_ || *window_ == StartEnd::kAnswered ||
            *window_ == StartEnd::kIgnored) {
          return false;
        }
        Act();
        return true;
      case Op::kEnd: return window_.has_value() && End();
      case Op::kLate:
        if (window_ || !late_reply_) return false;
        late_reply_ = false;
        checker_.Started(false);
        Answered();
        return true;
      case Op::kFill:
        if (window_) return false;
        results_ += std::to_string(Fill()) + " ";
        return true;
    }
    return false;
  }

  bool Write(const std::array<std::uint32_t, kUsbChannels>& frames, WriteEnd end) {
    if (!credits_.HasRoom()) return false;
    Numbers numbers;
    for (Channel channel = 0; channel < kUsbChannels; ++channel) {
      for (std::uint32_t frame = 0; frame < frames[channel]; ++frame) {
        numbers[channel].push_back(++written_[channel]);
      }
      checker_.Written(channel, numbers[channel], end == WriteEnd::kTaken);
    }
    const TransmitCredits::Counts counts = {frames[0], frames[1], 0};
    credits_.Add(counts);
    if (end != WriteEnd::kFailedLost) {
      checker_.Arrives(device_);
      device_.Receive(numbers);
    } else {
      Lose(numbers);
    }
    if (end != WriteEnd::kTaken) {
      credits_.Withdraw(counts);
      for (Channel channel = 0; channel < kUsbChannels; ++channel) {
        if (frames[channel] != 0) ReportLoss(channel);
      }
    }
    return true;
  }

  bool Send(UsbChannel u, std::uint32_t frames) {
    std::uint32_t sent = 0;
    for (; sent < frames && device_.SendOne(u); ++sent) {
      checker_.Sent(u);
      if (scenario_.main_path) Report();
    }
    return sent != 0;
  }

  void SendAll() {
    device_.blocked = {};
    for (UsbChannel u = 0; u < kUsbChannels; ++u) {
      Send(u, std::numeric_limits<std::uint32_t>::max());
    }
    Report();
    checker_.Stepped(device_, Seen());
    Watch();
  }

  bool Seen() const { return reported_ == std::array{device_.Counter(0), device_.Counter(1)}; }

  void Report() {
    for (UsbChannel u = 0; u < kUsbChannels; ++u) {
      reported_[u] = device_.Counter(u);
      credits_.Report(u, reported_[u], u);
    }
  }

  void Flush(Channel channel) {
    if (!credits_.IsSettled(channel, channel)) {
      results_ += "wait ";
      return;
    }
    const bool lost = std::exchange(loss_reported_[channel], false);
    results_ += lost ? "lost " : "done ";
    checker_.FlushDone(channel, lost, device_);
  }

  /// The number of transfers written.
  std::size_t Fill() {
    std::size_t written = 0;
    while (written <= scenario_.generation.places && Write({1, 0}, WriteEnd::kTaken)) ++written;
    return written;
  }

  /// A second in which no report has moved the counter of a channel is quiet for that channel,
  /// whatever the other's did. A device whose counters have stood still for a second reports
  /// them, so that the second is not quiet for a channel whose counter has moved since its last
  /// report.
  bool Second() {
    TransmitCredits::Channels quiet{};
    for (UsbChannel u = 0; u < kUsbChannels; ++u) {
      quiet[u] = watching_[u] && reported_[u] == device_.Counter(u);
    }
    const bool moved = !Seen();
    if (moved) Report();
    if (!std::ranges::any_of(quiet, std::identity())) {
      Watch();
      return moved;
    }
    checker_.QuietSecond(device_, credits_.HasRoom(), quiet);
    TransmitCredits::Channels lost{};
    const auto after =
        credits_.TakeQuietSecond(kMap, quiet, [&](Channel channel) { lost[channel] = true; });
    for (Channel channel = 0; channel < kUsbChannels; ++channel) {
      if (lost[channel]) ReportLoss(channel);
      if (quiet[channel]) watching_[channel] = false;
    }
    checker_.GaveUp(true, quiet);
    if (after == TransmitCredits::AfterQuiet::kRestartDevice) Restart();
    Watch();
    return true;
  }

  /// A channel's quiet second counts from the last report that moved its counter while the book
  /// awaited one.
  void Watch() {
    const auto awaits = credits_.AwaitsQuietSecond(kMap);
    for (UsbChannel u = 0; u < kUsbChannels; ++u) {
      if (!awaits[u]) {
        watching_[u] = false;
      } else if (!watching_[u] || credits_.Reports(u) != watched_reports_[u]) {
        watching_[u] = true;
        watched_reports_[u] = credits_.Reports(u);
      }
    }
  }

  bool Start(StartEnd end) {
    late_reply_ = false;
    credits_.AwaitStart();
    if (end == StartEnd::kNeverSent) {
      credits_.StartUnanswered(false, kMap);
    } else {
      checker_.Started(true);
      window_ = end;
      acted_ = false;
    }
    return true;
  }

  void Act() {
    Lose(device_.Start());
    acted_ = true;
  }

  bool End() {
    const StartEnd end = *window_;
    window_.reset();
    if (end != StartEnd::kIgnored && !acted_) Act();
    if (end == StartEnd::kAnswered) {
      Answered();
    } else {
      ReportLosses(credits_.StartUnanswered(true, kMap));
      late_reply_ = end == StartEnd::kAnsweredLate;
      checker_.GaveUp(false);
    }
    return true;
  }

  void Answered() {
    ReportLosses(credits_.StartAnswered(kMap));
    checker_.GaveUp(false);
  }

  void ReportLosses(const TransmitCredits::Channels& channels) {
    for (Channel channel = 0; channel < kUsbChannels; ++channel) {
      if (channels[channel]) ReportLoss(channel);
    }
  }

  void Restart() {
    Lose(device_.Restart());
    for (Channel channel = 0; channel < kUsbChannels; ++channel) {
      if (credits_.MayHoldUnreported(channel, channel)) ReportLoss(channel);
    }
    credits_.Reset();
    credits_.ForgetTransfers();
    checker_.Restarted();
    late_reply_ = false;
    // The restart sets the bit rates again.
    credits_.AwaitStart();
    Answered();
  }

  void Lose(const Numbers& frames) {
    for (Channel channel = 0; channel < kUsbChannels; ++channel) {
      for (const std::uint32_t frame : frames[channel]) checker_.Lost(channel, frame);
    }
  }

  void ReportLoss(Channel channel) {
    loss_reported_[channel] = true;
    checker_.LossReported(channel, written_[channel], device_);
  }

  const Scenario scenario_;
  TransmitCredits credits_;
  ModelDevice device_;
  Checker checker_;
  std::array<std::uint32_t, kUsbChannels> written_{};
  std::array<bool, kUsbChannels> loss_reported_{};
  std::array<std::uint16_t, kUsbChannels> reported_{};
  std::optional<StartEnd> window_;
  bool acted_ = false;
  bool late_reply_ = false;
  std::array<bool, kUsbChannels> watching_{};
  std::array<std::uint32_t, kUsbChannels> watched_reports_{};
  std::vector<Event> applied_;
  std::string results_;
};

/// The results are those of the events, before the drain.
Outcome Play(const Scenario& scenario, const std::vector<Event>& events) {
  Harness harness(scenario);
  for (const Event& event : events) harness.Apply(event);
  Outcome outcome = harness.Result();
  if (outcome.violation) return outcome;
  harness.Drain();
  return {harness.Result().violation, outcome.applied, outcome.results, harness.Result().state};
}

/// Drops events one by one while the same rule still breaks.
std::vector<Event> Shorten(const Scenario& scenario, std::vector<Event> events, int rule) {
  for (bool shorter = true; shorter;) {
    shorter = false;
    for (std::size_t i = events.size(); i-- > 0;) {
      std::vector<Event> fewer = events;
      fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(i));
      const Outcome outcome = Play(scenario, fewer);
      if (outcome.violation && outcome.violation->rule == rule) {
        events = outcome.applied;
        shorter = true;
        i = std::min(i, events.size());
      }
    }
  }
  return events;
}

class Random {
 public:
  explicit Random(std::uint32_t seed) : engine_(seed) {}
  std::uint32_t Between(std::uint32_t low, std::uint32_t high) {
    return std::uniform_int_distribution<std::uint32_t>(low, high)(engine_);
  }
  bool Chance(std::uint32_t percent) { return Between(1, 100) <= percent; }
  template <std::size_t N>
  std::size_t Weighted(const std::array<int, N>& weights) {
    return std::discrete_distribution<std::size_t>(weights.begin(), weights.end())(engine_);
  }

 private:
  std::mt19937 engine_;
};

Event RandomWrite(Random& random, const Scenario& scenario) {
  const std::uint32_t frames = random.Between(1, scenario.generation.frames_per_transfer);
  const std::uint32_t first = random.Chance(40)   ? frames
                              : random.Chance(33) ? 0U
                                                  : random.Between(0, frames);
  const int end = scenario.main_path || random.Chance(88) ? 0 : random.Chance(50) ? 1 : 2;
  return {Op::kWrite, first, frames - first, end};
}

/// What may happen at any time, also while a start awaits its reply.
Event RandomAnyTime(Random& random, const Scenario& scenario) {
  const UsbChannel u = random.Between(0, 1);
  switch (random.Weighted(std::array{24, scenario.main_path ? 0 : 12, 8, 8})) {
    case 0: return {Op::kSend, u, random.Between(1, 2 * scenario.generation.frames_per_transfer)};
    case 1: return {Op::kReport};
    case 2: return {random.Chance(50) ? Op::kBlock : Op::kRun, u};
    default: return {Op::kFlush, u};
  }
}

struct Config {
  Generation generation;
  Kind kind;
  bool main_path;
};

struct Sequence {
  Scenario scenario;
  std::vector<Event> events;
};

Sequence RandomSequence(std::uint32_t seed, const Config& config) {
  Random random(seed);
  const bool when_still = !config.main_path && random.Chance(50);
  const Scenario scenario{config.generation, config.kind, config.main_path, when_still};
  std::vector<Event> events;
  const std::uint32_t length = random.Between(10, 80);
  const bool main = scenario.main_path;
  // Writes, what may happen at any time, seconds, starts, late replies.
  const std::array weights = {30, 52, main ? 0 : 8, 6, main ? 0 : 2};
  while (events.size() < length) {
    switch (random.Weighted(weights)) {
      case 0: events.push_back(RandomWrite(random, scenario)); break;
      case 1: events.push_back(RandomAnyTime(random, scenario)); break;
      case 2: events.push_back({Op::kSecond}); break;
      case 3: {
        const std::size_t end = main ? 0 : random.Weighted(std::array{40, 15, 10, 15, 20});
        events.push_back({Op::kStart, 0, 0, static_cast<int>(end)});
        if (StartEnd(end) == StartEnd::kNeverSent) break;
        for (std::uint32_t n = random.Between(0, 4); n > 0; --n) {
          events.push_back(random.Chance(15) ? Event{Op::kAct} : RandomAnyTime(random, scenario));
        }
        events.push_back({Op::kEnd});
        break;
      }
      default: events.push_back({Op::kLate});
    }
  }
  return {scenario, events};
}

std::string Name(const Config& config) {
  return std::string(config.generation.name) + (config.kind == Kind::kKeeps ? "Keeps" : "Drops") +
         (config.main_path ? "MainPath" : "AnyPath");
}

void PrintTo(const Config& config, std::ostream* out) { *out << Name(config); }

class TransmitCreditsModel : public ::testing::TestWithParam<Config> {};

std::vector<Config> AllConfigs() {
  std::vector<Config> configs;
  for (const Generation& generation : {kFirst, kUsb2}) {
    for (const Kind kind : {Kind::kKeeps, Kind::kDrops}) {
      for (const bool main_path : {true, false}) configs.push_back({generation, kind, main_path});
    }
  }
  return configs;
}

INSTANTIATE_TEST_SUITE_P(Usb, TransmitCreditsModel, ::testing::ValuesIn(AllConfigs()),
                         [](const ::testing::TestParamInfo<Config>& row) {
                           return Name(row.param);
                         });

// Shows, shortened, the first sequence that breaks each rule.
TEST_P(TransmitCreditsModel, RandomSequencesKeepTheRules) {
  const Config& config = GetParam();
  std::mt19937 seeds = test::SeededRandom();
  std::array<bool, 6> shown{};
  for (int round = test::Rounds(2000, 100'000); round > 0; --round) {
    const std::uint32_t seed = seeds();
    const auto [scenario, events] = RandomSequence(seed, config);
    const Outcome outcome = Play(scenario, events);
    if (!outcome.violation || std::exchange(shown[outcome.violation->rule], true)) continue;

    const Outcome shortest =
        Play(scenario, Shorten(scenario, outcome.applied, outcome.violation->rule));
    ADD_FAILURE() << "rule " << shortest.violation->rule << ": " << shortest.violation->what
                  << "\n  seed " << seed
                  << (scenario.reports_when_still ? ", reports when still" : "") << ", "
                  << events.size() << " events, shortened to:\n  " << Text(shortest.applied)
                  << "\n  then the drain; results: " << shortest.results << "\n  "
                  << shortest.state;
  }
}

struct Case {
  const char* name;
  Generation generation;
  Kind kind;
  const char* events;
  const char* results;  ///< Of the flushes and fills, in order.
};

// Each result is one that the rules leave no choice about: a book that answered otherwise would
// break one of them in this sequence or in another that it cannot tell apart from it.
TEST(TransmitCreditsModelCases, FixedSequencesGiveTheirResults) {
  const Case cases[] = {

      // A quiet second may give back one place, never the whole credit.
      {"a full device that keeps all over a start while its bus takes nothing", kFirst,
       Kind::kKeeps, "b0 fill [A ] s w1+0 w1+0 g0 c0:16 r", "4 "},
      {"the same with sixteen places", kUsb2, Kind::kKeeps, "b0 fill [A ] s w1+0 w1+0 g0 c0:32 r",
       "16 "},
      {"a full device that drops all at a start while its bus takes nothing", kFirst, Kind::kDrops,
       "b0 fill [A ] s s s f0 w1+0 g0 c0:1 r s fill", "4 lost 4 "},
      // Three frames went out unreported; the device kept five.
      {"a report older than the start", kFirst, Kind::kKeeps,
       "w4+0 w4+0 c0:3 [A ] c0:5 r f0 s s s f0", "wait lost "},
      {"a start without reply that the device acted on, dropping a frame", kUsb2, Kind::kDrops,
       "w1+0 [U ] w10+0 c0:10 r f0 s s s f0", "wait lost "},
      {"the same, and a second start without reply", kUsb2, Kind::kDrops,
       "w1+0 [U ] w10+0 [N ] c0:10 r f0 s s s f0", "wait lost "},
      // The counter goes back from 4 to 0: the device has acted on the start.
      {"a report during a start without reply, on a device that drops", kFirst, Kind::kDrops,
       "w4+0 c0:5 w4+0 [U r ] r f0 s s s f0", "wait lost "},
      {"a report during a start without reply, on a device that keeps", kFirst, Kind::kKeeps,
       "w4+0 c0:5 w4+0 [U r ] r f0 c0:4 r f0", "wait done "},
      {"a failed write that arrived after frames dropped at a start", kFirst, Kind::kDrops,
       "w3+0 [A ] w1+0! c0:1 r s s s f0", "lost "},
      // The device has sent two frames: those of the failed write, or the two after it.
      {"a failed write that arrived, and frames after it", kFirst, Kind::kKeeps,
       "w0+2! c1:2 w0+2 r f1 c1:2 r f1", "wait lost "},
      // Frame 1 waits in the device, which the failed write's loss report does not cover.
      {"a frame inside beside a failed write that never arrived", kFirst, Kind::kKeeps,
       "b0 w1+0 w1+0x f0 g0 c0:1 r s f0", "wait lost "},
      // Channel 1's bus takes nothing; channel 0 has sent all but the failed write.
      {"a quiet second of channel 0 while channel 1 is written and sends nothing", kUsb2,
       Kind::kKeeps, "b1 w0+1 w1+0x w1+0 c0:1 r s f0 w0+1 w1+0 c0:1 r s f0", "lost done "},
      // Frames of channel 1 still hold places before the failed write of channel 0, which the
      // quiet second takes for never arrived.
      {"a quiet second of channel 0 beside places that channel 1 holds", kFirst, Kind::kKeeps,
       "b1 w0+1 w2+0 w0+1 c0:2 w0+2 r w3+0x s [U ] b0 s w1+0 w1+2 w1+0", ""},
      {"the same with frames held over a start", kFirst, Kind::kKeeps,
       "w0+3 w0+1 w2+0 w4+0x [L b1 c0:8 ] s w0+3 s w0+1 w3+1", ""},
      // The place beyond the buffer was given by channel 1's quiet second: channel 0 has had none.
      {"a full book at channel 0's first quiet second", kFirst, Kind::kKeeps,
       "w2+0 w0+1x s c0:8 w0+4 w4+0 r b0 w1+3 w1+1 [A c1:8 ] b1 s s w3+1 w3+0! w2+2 w0+2", ""},
      // Without a report since the start, the device's count after the late reply is from 0.
      {"a late reply to a start before any report", kUsb2, Kind::kKeeps,
       "w3+0 c0:3 r b0 w10+0 [L ] l g0 c0:10 r f0", "done "},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const Outcome outcome = Play({row.generation, row.kind}, Parse(row.events));
    if (outcome.violation) {
      ADD_FAILURE() << "rule " << outcome.violation->rule << ": " << outcome.violation->what
                    << "\n  after " << Text(outcome.applied) << "\n  " << outcome.state;
    }
    EXPECT_EQ(outcome.results, row.results);
  }
}

}  // namespace
}  // namespace norvalib::usb
