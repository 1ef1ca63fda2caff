#include "support/bus.hpp"

#include "base/byte_order.hpp"
#include "base/text.hpp"

using namespace norvalib;

bool operator==(const CanMessage& left, const CanMessage& right) {
  return left.id == right.id && left.length == right.length && IsRemote(left) == IsRemote(right) &&
         ((left.type ^ right.type) & ~CanTypeUnsynchronised) == 0 &&
         (IsRemote(left) || std::ranges::equal(DataOf(left), DataOf(right)));
}

void PrintTo(const CanMessage& frame, std::ostream* out) {
  *out << Format("{id %X type %02X rtr %u flags %02X length %u: %s}", frame.id, frame.type,
                 frame.rtr, frame.flags, frame.length, HexBytes(DataOf(frame)).c_str());
}

namespace norvalib::test {

CanMessage Standard(std::uint32_t id, std::initializer_list<std::uint8_t> data) {
  CanMessage frame{.id = id, .length = static_cast<std::uint8_t>(data.size())};
  std::ranges::copy(data, frame.data);
  return frame;
}

CanMessage Extended(std::uint32_t id, std::initializer_list<std::uint8_t> data) {
  CanMessage frame = Standard(id, data);
  frame.type = CanTypeExtended;
  return frame;
}

CanMessage Remote(CanMessage frame) {
  frame.rtr = 1;
  return frame;
}

CanMessage Echo(CanMessage frame) {
  frame.type |= CanTypeEcho;
  return frame;
}

CanMessage Numbered(std::uint32_t number) {
  CanMessage frame = Standard(number % (kMaxStandardId + 1), {0, 0, 0, 0, 0xA1, 0xB2, 0xC3, 0xD4});
  frame.length = static_cast<std::uint8_t>(4 + number % 5);
  StoreLittle<std::uint32_t>(frame.data, 0, number);
  return frame;
}

FrameList NumberedFrames(std::uint32_t count, std::uint32_t first) {
  FrameList frames(count);
  std::ranges::generate(frames, [&] { return Numbered(first++); });
  return frames;
}

std::uint32_t NumberOf(const CanMessage& frame) { return LoadLittle<std::uint32_t>(frame.data); }

namespace {

bool SameInTime(const CanMessage& left, const CanMessage& right) {
  return left == right && left.timestamp == right.timestamp && left.flags == right.flags;
}

std::string Timed(const CanMessage& frame) {
  return ::testing::PrintToString(frame) + Format(" at %u", frame.timestamp);
}

template <class Equal, class Show>
::testing::AssertionResult FirstDifference(Frames actual, Frames expected, Equal equal, Show show) {
  const auto [got, wanted] = std::ranges::mismatch(actual, expected, equal);
  if (got == actual.end() && wanted == expected.end()) return ::testing::AssertionSuccess();
  const auto shown = [&](auto at, Frames all) { return at == all.end() ? "missing" : show(*at); };
  return ::testing::AssertionFailure()
         << "of " << actual.size() << " frames (expected " << expected.size() << "), number "
         << got - actual.begin() << " is " << shown(got, actual) << " and should be "
         << shown(wanted, expected);
}

}  // namespace

CanMessage At(CanMessage frame, std::uint32_t timestamp, std::uint8_t flags) {
  frame.timestamp = timestamp;
  frame.flags = flags;
  return frame;
}

::testing::AssertionResult SameFrames(Frames actual, Frames expected) {
  return FirstDifference(actual, expected, std::equal_to<>{},
                         [](const CanMessage& frame) { return ::testing::PrintToString(frame); });
}

::testing::AssertionResult SameTimedFrames(Frames actual, Frames expected) {
  return FirstDifference(actual, expected, SameInTime, Timed);
}

Handle::Handle(Net net, const HandleOptions& options) {
  const auto limit = static_cast<std::int32_t>(kPatience.count());
  const auto open = options.small_ring ? canOpenSH : canOpen;
  EXPECT_EQ(open(net, options.open_flags, options.mode, limit, limit, "test", "", "", &value_),
            CanOk)
      << "net " << net;
  if (value_ == 0) return;
  EXPECT_EQ(canSetFilterMode(value_, options.filter_mode), CanOk);
  if (options.baud) {
    EXPECT_EQ(canSetBaudrate(value_, *options.baud), CanOk) << "net " << net;
  }
}

void Handle::Close() {
  if (value_ != 0) canClose(std::exchange(value_, 0));
}

void Handle::Write(Frames frames) const {
  auto count = static_cast<std::uint32_t>(frames.size());
  EXPECT_EQ(canWrite(value_, frames.data(), &count), CanOk);
  EXPECT_EQ(count, frames.size());
}

FrameList Handle::Read(std::size_t count) const {
  FrameList frames(count);
  std::size_t done = 0;
  while (done < count) {
    auto room = static_cast<std::uint32_t>(count - done);
    const Result result = canRead(value_, &frames[done], &room);
    EXPECT_EQ(result, CanOk) << "after " << done << " of " << count << " frames";
    if (result != CanOk) break;
    done += room;
  }
  frames.resize(done);
  return frames;
}

FrameList Handle::Drain() const {
  FrameList frames;
  std::array<CanMessage, 256> chunk;
  for (std::uint32_t room = chunk.size(); canReadNoWait(value_, chunk.data(), &room) == CanOk;
       room = chunk.size()) {
    frames.insert(frames.end(), chunk.begin(), chunk.begin() + room);
  }
  return frames;
}

bool Handle::AwaitStatus(std::uint32_t bits) const {
  return Eventually([&] {
    CanStatusBlock status{};
    canStatus(value_, &status);
    bits &= ~std::uint32_t{status.handle_status};
    return bits == 0;
  });
}

Result TryOpen(Net net) {
  std::uint32_t handle = 0;
  const Result result = canOpen(net, 0, 0, 0, 0, "test", nullptr, nullptr, &handle);
  if (result == CanOk) canClose(handle);
  return result;
}

}  // namespace norvalib::test
