#pragma once

#include "support/service_test.hpp"

// What every device class must do. A class takes part with a row:
//
//   INSTANTIATE_TEST_SUITE_P(Family, DeviceContract, testing::Values(Row<MyRig>("Name")), RowName);

namespace norvalib::test {

/// One channel of a simulated device, seen from its bus.
class DeviceRig {
 public:
  virtual ~DeviceRig() = default;

  /// Before the service starts: makes the device present, with its files and registry keys.
  virtual void Install(ServiceTest& test) = 0;

  virtual void BeforeServiceEnds() {}

  virtual Net NetUnderTest() const = 0;

  /// The device indexes that the service needs.
  virtual std::set<DeviceId> Devices() const { return {DeviceOf(NetUnderTest())}; }

  /// Makes the object of one of those, for a rig that has to hand it something.
  virtual std::unique_ptr<cHWC> Make(DeviceContext& context, DeviceId index) {
    return MakeDevice(context, index);
  }

  /// Another node sends the frames. May block while the device has no room for them.
  virtual void Inject(Frames frames) = 0;

  /// All frames that the device has put on the bus so far.
  virtual FrameList Sent() = 0;

  /// In bit/s, as the device has been told. Empty for a device that has no bit rate.
  virtual std::optional<std::uint32_t> BitRate() = 0;

  virtual bool CarriesRemoteFrames() const { return true; }

  /// Another net of the device, which keeps it running while the one under test is closed. Empty
  /// for a device of one net.
  virtual std::optional<Net> SiblingNet() const { return std::nullopt; }

  /// Has the bus take nothing more (true), or take frames again, so that what is written waits on
  /// its way: in the device, in the library, in the device class or in the transmit ring. False
  /// when the rig cannot hold its bus.
  virtual bool HoldBus(bool /*held*/) { return false; }

  /// The most frames that have already reached the device or its library, and so may still go
  /// out, after the bus has been held for a while with more written than that.
  virtual std::size_t MostHeldByTheDevice() const { return 0; }
};

struct DeviceRow {
  std::string name;
  std::function<std::unique_ptr<DeviceRig>()> make_rig;
};

template <class Rig, class... Arguments>
DeviceRow Row(std::string name, Arguments... arguments) {
  return {std::move(name), [=] { return std::make_unique<Rig>(arguments...); }};
}

inline std::string RowName(const ::testing::TestParamInfo<DeviceRow>& row) {
  return row.param.name;
}
inline void PrintTo(const DeviceRow& row, std::ostream* out) { *out << row.name; }

class DeviceContract : public ServiceTest, public ::testing::WithParamInterface<DeviceRow> {
 protected:
  void SetUp() override;
  void TearDown() override;

  /// Writes the frames, and expects them on the bus after all that were there.
  void ExpectTransmitted(const Handle& handle, const FrameList& frames);
  void ExpectReceived(const Handle& handle, const FrameList& frames);
  void ExpectBitRate(std::uint32_t bit_rate);

  /// Every kind of frame that the device carries.
  FrameList Assortment() const;

  const std::unique_ptr<DeviceRig> rig = GetParam().make_rig();
  const Net net = rig->NetUnderTest();
};

}  // namespace norvalib::test
