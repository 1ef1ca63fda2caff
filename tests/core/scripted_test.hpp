#pragma once

#include <future>

#include "sim/scripted_device.hpp"
#include "support/service_test.hpp"

namespace norvalib::test {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

/// A service with the first virtual device and with scripted ones.
class ScriptedTest : public ServiceTest {
 protected:
  /// The first net of the device that most tests use.
  static constexpr Net kNet = 57;

  /// With the devices of these nets.
  void Start(const std::set<Net>& nets = {kNet}, DeviceType type = DeviceType::Peak) {
    std::ranges::for_each(nets, [&](Net net) { devices_[DeviceOf(net)] = nullptr; });
    StartServiceWith([&](DeviceContext& context, DeviceId index) -> std::unique_ptr<cHWC> {
      if (index == DeviceOf(kFirstVirtualNet)) return MakeDevice(context, index);
      if (!devices_.contains(index)) return nullptr;
      auto device = std::make_unique<ScriptedDevice>(context, index, type);
      devices_[index] = device.get();
      return device;
    });
  }

  ScriptedDevice& Device(Net net = kNet) { return *devices_.at(DeviceOf(net)); }

  /// The frames arrive from the net's bus, and have been distributed on return.
  void Receive(const FrameList& frames, Net net = kNet) {
    Device(net).DistributeReceivedMessages(frames, ChannelOf(net));
  }

  /// Blocks until the net has sent that many frames, and gives all that it has sent.
  FrameList AwaitSent(std::size_t count, Net net = kNet) {
    EXPECT_TRUE(Eventually([&] { return Device(net).Sent(ChannelOf(net)).size() >= count; }));
    return Device(net).Sent(ChannelOf(net));
  }

  static Slot SlotOf(std::uint32_t handle) { return handle - HandleBase; }

  static CanStatusBlock StatusOf(std::uint32_t handle) {
    CanStatusBlock status{};
    EXPECT_EQ(canStatus(handle, &status), CanOk);
    return status;
  }

 private:
  std::map<DeviceId, ScriptedDevice*> devices_;
};

/// The result of a read or a write, and the count that it has left.
using Outcome = std::pair<Result, std::uint32_t>;

template <class Function>
Outcome Transfer(Function function, std::uint32_t handle, FrameList frames = FrameList(1)) {
  auto count = static_cast<std::uint32_t>(frames.size());
  const Result result = function(handle, frames.data(), &count);
  return {result, count};
}

template <class Body>
auto InBackground(Body body) {
  return std::async(std::launch::async, body);
}

inline CanMessage WithType(CanMessage frame, std::uint8_t type) {
  frame.type = type;
  return frame;
}

}  // namespace norvalib::test
