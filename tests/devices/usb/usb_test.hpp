#pragma once

#include "devices/usb/four_port.hpp"
#include "devices/usb/second_generation_products.hpp"
#include "sim/usb/simulated_dravus.hpp"
#include "support/service_test.hpp"

namespace norvalib::test {

using State = SimulatedDravus::State;

inline constexpr Net kDravusNet = 21, kFourPortNet = 72, kPellaroNet = 90, kVhNet = 96,
                     kViremoNet = 105, kMorviNet = 117;

inline DravusModel Dravus() {
  return {.driver = "VmkUsb32",
          .interface_class = {0x216631B0,
                              0x6097,
                              0x4D59,
                              {0x93, 0xEF, 0x3E, 0xCC, 0x1B, 0x6C, 0xB3, 0xA0}},
          .vendor = 0x10E8,
          .product = 0x1408,
          .firmware = 'I'};
}

inline DravusModel DravusVh() {
  return {.driver = "VmkUsb64",
          .interface_class = {0x2E045055,
                              0xD7C2,
                              0x4B45,
                              {0x87, 0x5B, 0x1B, 0xEC, 0x82, 0x8A, 0x70, 0x0B}},
          .vendor = 0x152A,
          .product = 0x8422,
          .firmware = 'I'};
}

inline DravusModel FourPort() {
  return {.driver = "VmkUsb64",
          .interface_class = {0x1A2B99A2,
                              0x5CF4,
                              0x47DE,
                              {0x80, 0x1B, 0xD3, 0x79, 0x0A, 0x2D, 0xC5, 0xA2}},
          .vendor = 0x152A,
          .product = 0x8420,
          .four_port = true,
          .firmware = 'T'};
}

inline DravusModel Usb2(std::uint16_t product, std::uint8_t firmware) {
  return {.driver = "VmK_USB20",
          .interface_class = {0x21B30BFB,
                              0x7586,
                              0x4D6D,
                              {0xA0, 0x0C, 0x23, 0x4E, 0x31, 0xE3, 0x8D, 0x51}},
          .vendor = 0x152A,
          .product = product,
          .usb2 = true,
          .firmware = firmware};
}

inline DravusModel Pellaro() { return Usb2(0x8421, 'O'); }
inline DravusModel Viremo() { return Usb2(0x8427, 'N'); }
inline DravusModel Morvi() { return Usb2(0x8426, 'P'); }

template <class Field>
DravusModel With(DravusModel model, Field DravusModel::*field, std::type_identity_t<Field> value) {
  model.*field = std::move(value);
  return model;
}

/// Its hardware version marks the special firmware, which is kept however old it is.
inline DravusModel OldDravus() {
  return With(With(Dravus(), &DravusModel::firmware, '8'), &DravusModel::hardware_version, "01");
}

/// Filled up with zeros to a command or record.
inline ByteList Padded(ByteList bytes) {
  bytes.resize(16);
  return bytes;
}

/// A device and its first net.
struct Specimen {
  std::string name;
  DravusModel model;
  Net net;
};
inline void PrintTo(const Specimen& specimen, std::ostream* out) { *out << specimen.name; }

class UsbTest : public ServiceTest {
 protected:
  /// With the objects of these nets, which give a loaded machine more time for each reply.
  void StartUsb(std::initializer_list<Net> nets) {
    StartServiceWith([&](DeviceContext& context, DeviceId index) -> std::unique_ptr<cHWC> {
      if (std::ranges::find(nets, index, DeviceOf) == nets.end()) return nullptr;
      auto device = MakeUsbDevice(context, index);
      objects[index] = device.get();
      return device;
    });
  }

  /// Plugs in a device, and starts the service with its object.
  SimulatedDravus& StartWith(const DravusModel& model, Net net) {
    SimulatedDravus& device = bus.Add(model);
    StartUsb({net});
    return device;
  }

  /// The commands that the device has received since the last call.
  static std::vector<ByteList> TakeCommands(SimulatedDravus& device) {
    return device.With([](State& state) { return std::exchange(state.commands, {}); });
  }

  static ::testing::AssertionResult Sends(SimulatedDravus& device, std::size_t port,
                                          Frames frames) {
    std::ignore = Eventually([&] {
      return device.With([&](State& state) { return state.sent[port].size() >= frames.size(); });
    });
    return SameFrames(
        device.With([&](State& state) { return std::exchange(state.sent[port], {}); }), frames);
  }

  /// Those that wait in the device while its bus is blocked.
  static std::size_t WaitingFrames(SimulatedDravus& device) {
    std::size_t frames = 0;
    for (const ByteList& transfer : device.Get(&State::waiting_transfers)) {
      for (std::size_t at = 0; at < transfer.size(); at += 16) frames += (transfer[at] & 0x80) == 0;
    }
    return frames;
  }

  static void ExpectTraffic(const Handle& handle, SimulatedDravus& device, std::size_t port) {
    const FrameList frames = NumberedFrames(5);
    handle.Write(frames);
    EXPECT_TRUE(Sends(device, port, frames));
    device.Inject(port, frames);
    EXPECT_TRUE(SameFrames(handle.Read(frames.size()), frames));
  }

  /// Has a frame arrive on the port at the device's time `reading`. Gives the time that the handle
  /// reads with it, and the device's time in its record.
  static std::pair<std::uint32_t, std::uint32_t> ReceiveAt(const Handle& handle,
                                                           SimulatedDravus& device,
                                                           std::size_t port,
                                                           std::uint16_t reading) {
    device.SetTime(reading);
    device.Set(&State::stamps, {});
    device.Inject(port, NumberedFrames(1));
    const std::uint32_t read = handle.Read(1).at(0).timestamp;
    return {read, device.Get(&State::stamps).at(0)};
  }

  static std::uint32_t StatusOf(const Handle& handle) {
    CanStatusBlock status{};
    EXPECT_EQ(canStatus(handle, &status), CanOk);
    return status.handle_status;
  }

  [[nodiscard]] static bool BecomesReady(Net net) {
    return Eventually([&] { return Shared().OfNet(net).NetReady == 1; });
  }

  usb::DravusLimits limits{.replug = kPatience, .extra_reply_polls = 600};
  SimulatedUsbBus bus{hardware, [this](const std::string& path) { return MakeKey(path); }};
  std::map<DeviceId, cHWC*> objects;

 private:
  std::unique_ptr<cHWC> MakeUsbDevice(DeviceContext& context, DeviceId index) const {
    if (index <= 8) return std::make_unique<usb::cDRAVUS_VMK>(context, index, limits);
    if (index <= 27) return std::make_unique<usb::cDRAVUS_OBRA2x4>(context, index, limits);
    if (index <= 31) return std::make_unique<usb::cPellaro>(context, index, limits);
    if (index <= 33) return std::make_unique<usb::cDRAVUS_VMK_VH>(context, index, limits);
    if (index <= 38) return std::make_unique<usb::cVIREMO>(context, index, limits);
    return std::make_unique<usb::cMorviCommunicator>(context, index, limits);
  }
};

}  // namespace norvalib::test
