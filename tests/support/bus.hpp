#pragma once

#include <gmock/gmock.h>

#include <iosfwd>
#include <vector>

#include "base/can.hpp"
#include "support/patience.hpp"

/// Frames are equal when the bus would carry the same, and they agree on being echoes and error
/// frames. Timestamps, flags and the bytes beyond the length do not count.
bool operator==(const CanMessage& left, const CanMessage& right);
void PrintTo(const CanMessage& frame, std::ostream* out);

namespace norvalib::test {

using FrameList = std::vector<CanMessage>;

CanMessage Standard(std::uint32_t id, std::initializer_list<std::uint8_t> data = {});
CanMessage Extended(std::uint32_t id, std::initializer_list<std::uint8_t> data = {});
CanMessage Remote(CanMessage frame);
CanMessage Echo(CanMessage frame);

/// Frames that carry their number in their first four bytes, with varying identifiers and lengths.
CanMessage Numbered(std::uint32_t number);
FrameList NumberedFrames(std::uint32_t count, std::uint32_t first = 0);
std::uint32_t NumberOf(const CanMessage& frame);

/// As EXPECT_EQ, but names only the first difference.
::testing::AssertionResult SameFrames(Frames actual, Frames expected);

/// The frame as a device delivers it: at that time, in 100 µs units, and with those flags.
CanMessage At(CanMessage frame, std::uint32_t timestamp, std::uint8_t flags = 0);

/// As SameFrames, and the timestamps and flags must be equal too.
::testing::AssertionResult SameTimedFrames(Frames actual, Frames expected);

struct HandleOptions {
  std::uint32_t mode = CanModeConnect;
  std::int32_t open_flags = 0;
  std::optional<std::int32_t> baud = CanBaud500k;  ///< Empty: not set.
  std::uint32_t filter_mode = CanFilterNone;
  bool small_ring = false;
};

/// An open net, through the public interface. A step that fails makes the test fail.
class Handle {
 public:
  explicit Handle(Net net, const HandleOptions& options = {});
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }

  /// The handle's value, so that it can be passed to any function.
  operator std::uint32_t() const { return value_; }

  void Close();

  void Write(Frames frames) const;
  void Write(const CanMessage& frame) const { Write({&frame, 1}); }

  /// Blocks for that many frames; gives fewer when they do not come.
  FrameList Read(std::size_t count) const;

  /// The frames that are there now.
  FrameList Drain() const;

  /// Blocks until canStatus has shown all of the CanStatus... bits. False when it never does.
  [[nodiscard]] bool AwaitStatus(std::uint32_t bits) const;

 private:
  std::uint32_t value_ = 0;
};

/// The result of an open that is expected to fail. One that succeeds is closed again.
Result TryOpen(Net net);

}  // namespace norvalib::test
