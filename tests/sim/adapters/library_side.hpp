#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace norvalib::test {

/// A frame as a stand-in library sees it. The last three fields are in that library's own terms.
struct BusFrame {
  std::uint32_t id = 0;
  std::int32_t length = 0;  ///< As the library reports it, however wrong.
  bool extended = false, remote = false, echo = false;
  std::uint8_t data[8] = {};
  std::uint64_t time = 0;
  std::uint32_t flags = 0;  ///< Added to the flags of its record.
  std::int32_t status = 0;  ///< What the read gives in place of plain success.
};

/// What the stand-in libraries see of the test's scripted bus. Thread-safe.
class LibrarySide {
 public:
  /// In the current folder. It holds the bus's address, for a library to read when it is loaded.
  static constexpr char kAddressFile[] = "bus.address";

  /// Notes a call, and gives the result that the test has scripted for it, or 0.
  virtual std::int32_t Call(const std::string& call) = 0;

  /// What the test has said about the hardware.
  virtual std::string Fact(const std::string& name, const std::string& otherwise) = 0;

  virtual void SetBitRate(unsigned channel, std::uint32_t bit_rate) = 0;

  /// With `echo`, the frame also arrives as one.
  virtual void Send(unsigned channel, const BusFrame& frame, bool echo) = 0;

  virtual std::optional<BusFrame> Take(unsigned channel, unsigned wait_ms = 0) = 0;

  /// An auto-reset event that is set when a frame arrives; the bus's own, or the caller's.
  virtual void* ArrivalEvent(unsigned channel) = 0;
  virtual void UseArrivalEvent(unsigned channel, void* event) = 0;

  /// Has a thread call `handler` while frames wait on channel 0. Null waits for its last call.
  virtual void Listen(void (*handler)()) = 0;

  virtual void Sleep(unsigned ms) = 0;

 protected:
  ~LibrarySide() = default;
};

}  // namespace norvalib::test
