#pragma once

#include <deque>

#include "base/byte_order.hpp"
#include "support/device_contract.hpp"

namespace norvalib::test {

/// A card, whose first channel is the rig's. It acts within the host's accesses, and has no thread
/// of its own.
class SimulatedCard : public DeviceRig {
 public:
  void Inject(Frames frames) override { InjectOn(0, frames); }
  FrameList Sent() override { return SentOn(0); }

  void InjectOn(Channel channel, Frames frames) {
    const std::lock_guard lock(mutex_);
    for (const CanMessage& frame : frames) Receive(channel, frame);
    interrupt_.Set();
  }

  FrameList SentOn(Channel channel) {
    const std::lock_guard lock(mutex_);
    return sent_.at(channel);
  }

  std::optional<std::uint32_t> BitRate() override { return bit_rate_; }

  std::atomic<int> open_drivers{0};

  /// What the host has written to the card other than frames and its asks for a turn.
  std::atomic<int> settings_written{0};

  /// A card that is pulled reads all ones, and takes nothing.
  std::atomic<bool> pulled{false};

 protected:
  using Count = std::optional<std::size_t>;

  // Both under mutex_.
  virtual void Receive(Channel channel, const CanMessage& frame) = 0;
  virtual Count Control(std::uint32_t code, Bytes input, MutableBytes output) = 0;

  void AddDriver(ServiceTest& test, const std::string& path) {
    test.hardware.AddDriver(path, [this](Sharing) { return std::make_unique<Opened>(*this); });
  }

  std::uint32_t AddWindow(ServiceTest& test, CardWindow* window) {
    return test.hardware.AddWindow({std::shared_ptr<void>(), window});
  }

  std::mutex mutex_;
  std::array<FrameList, 2> sent_;
  std::atomic<std::uint32_t> bit_rate_{0};
  NamedEvent interrupt_;

 private:
  struct Opened final : Driver {
    explicit Opened(SimulatedCard& owner) : card(owner) { ++card.open_drivers; }
    ~Opened() override { --card.open_drivers; }

    Count Control(std::uint32_t code, Bytes input, MutableBytes output) override {
      const std::lock_guard lock(card.mutex_);
      return card.Control(code, input, output);
    }

    std::uint32_t EventToken(const NamedEvent& event) override {
      const std::lock_guard lock(card.mutex_);
      card.interrupt_ = event;
      return 1;
    }

    SimulatedCard& card;
  };
};

}  // namespace norvalib::test
