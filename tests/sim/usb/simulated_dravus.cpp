// The device as the USB sees it.

#include "sim/usb/simulated_dravus.hpp"

#include "base/text.hpp"

namespace norvalib::test {
namespace {

// Add and SetPlugged both derive the path from the position in the device list, so the two must
// count alike.
std::string PathOf(std::size_t position) { return "usb#" + std::to_string(position); }

}  // namespace

// One open pipe. It keeps the connection number it was opened under, and once the device's number
// has moved on it reports DeviceGone for good, even if the device is plugged in again.
class SimulatedDravus::Endpoint final : public UsbPipe {
 public:
  Endpoint(SimulatedDravus& device, int connection, Pipe pipe)
      : device_(device), connection_(connection), pipe_(pipe) {}

  UsbStatus Write(Bytes bytes, Millis limit) override {
    std::unique_lock lock(device_.mutex_);
    State& state = device_.state_;
    // Remembered before the wait, so that only an Abort made during this write can cancel it.
    const int aborts = aborts_;
    // A write of nothing but 0xFF bytes is filler: it is counted but never reaches the device. On
    // the 64-byte pipe it also passes while transfers are held up.
    const bool idle = std::ranges::all_of(bytes, [](std::uint8_t byte) { return byte == 0xFF; });
    const auto takes = [&] {
      if (pipe_ == kOutput16) return state.takes_commands;
      return pipe_ != kOutput64 || idle || state.takes_transfers;
    };
    const int held = takes() ? 0 : 1;
    // Lets a test see that a write is stuck. The same amount is taken off after the wait, so the
    // count balances on every path.
    state.writes_held += held;
    const bool taken = Wait(lock, limit, [&] { return takes() || aborts_ != aborts; });
    state.writes_held -= held;
    if (!taken) return UsbStatus::Timeout;
    if (Gone()) return UsbStatus::DeviceGone;
    // An abort cancels only a write that still cannot be taken; if the way is clear by now, the
    // write goes through.
    if (!takes()) return UsbStatus::Cancelled;

    if (idle) {
      ++(pipe_ == kOutput16 ? state.fillers : state.keep_alives);
      return UsbStatus::Ok;
    }
    // These faults strike before the device sees the data. Those in faults_once_taken, at the end,
    // are reported although the device has acted on it.
    if (const UsbStatus fault = NextFault(state.faults); fault != UsbStatus::Ok) return fault;
    const ByteList data(bytes.begin(), bytes.end());
    if (pipe_ == kOutput16) {
      device_.TakeCommand(data);
    } else if (!device_.ram_.in_application) {
      device_.TakeBootRequest(data);
    } else {
      device_.TakeTransfer(data);
    }
    device_.changed_.notify_all();
    return NextFault(state.faults_once_taken);
  }

  void SubmitRead(MutableBytes buffer) override {
    const std::lock_guard lock(device_.mutex_);
    // Only the view is queued. AwaitRead fills the oldest buffer first, so the memory must stay
    // valid until its turn is over.
    reads_.push_back(buffer);
  }

  UsbTransfer AwaitRead(Millis limit) override {
    std::unique_lock lock(device_.mutex_);
    auto& packets = device_.input_[pipe_];
    const auto ready = [&] {
      // A scripted fault ends the wait even if no packet has arrived.
      return cancelled_ > 0 || !packets.empty() || !device_.state_.faults[pipe_].empty();
    };
    if (!Wait(lock, limit, ready)) return {UsbStatus::Timeout};
    const UsbStatus status = Gone()           ? UsbStatus::DeviceGone
                             : cancelled_ > 0 ? UsbStatus::Cancelled
                                              : NextFault(device_.state_.faults);
    // After a timeout the buffer stays queued for the next AwaitRead. Other outcomes use it up.
    if (status == UsbStatus::Timeout) return {status};
    const MutableBytes buffer = reads_.at(0);
    reads_.pop_front();
    if (cancelled_ > 0) --cancelled_;
    if (status != UsbStatus::Ok) return {status};

    // Reached only without a fault, so a scripted fault costs a buffer but no packet. A packet too
    // big for the buffer is lost with the error.
    const ByteList packet = std::move(packets.at(0));
    packets.pop_front();
    if (packet.size() > buffer.size()) return {UsbStatus{0xE0000008}};
    std::ranges::copy(packet, buffer.begin());
    return {UsbStatus::Ok, packet.size()};
  }

  void Abort() override {
    device_.With([this](State&) {
      // Cancels exactly the reads pending now: with three submitted, the next three waits give
      // Cancelled, and reads submitted later work as usual.
      cancelled_ = reads_.size();
      ++aborts_;
    });
  }

  void Reset() override {
    device_.With([this](State& state) { ++state.pipe_resets[pipe_]; });
  }

 private:
  bool Gone() const { return device_.connection_ != connection_; }

  template <class Condition>
  bool Wait(std::unique_lock<std::mutex>& lock, Millis limit, Condition condition) {
    // The cap keeps a huge limit from overflowing when it is added to the clock's time. The wait
    // also ends with true when the device has gone, so callers must check Gone afterwards.
    return device_.changed_.wait_for(lock, std::min<Millis>(limit, 1h),
                                     [&] { return Gone() || condition(); });
  }

  // Takes the pipe's oldest fault, one per call, and gives Ok when none is left.
  UsbStatus NextFault(std::array<std::deque<UsbStatus>, 4>& by_pipe) {
    auto& faults = by_pipe[pipe_];
    if (faults.empty()) return UsbStatus::Ok;
    const UsbStatus fault = faults.front();
    faults.pop_front();
    return fault;
  }

  SimulatedDravus& device_;
  const int connection_;
  const Pipe pipe_;
  std::deque<MutableBytes> reads_;
  std::size_t cancelled_ = 0;
  int aborts_ = 0;
};

class SimulatedDravus::Connection final : public UsbDevice {
 public:
  explicit Connection(SimulatedDravus& device) : device_(device), connection_(device.connection_) {}

  UsbStatus Reset() override {
    return Request([this](State& state) {
      ++state.resets;
      device_.Restart();
      // Restart leaves queued input alone, so a USB reset has to drop it here.
      device_.input_ = {};
      return UsbStatus::Ok;
    });
  }

  UsbStatus Configure() override {
    return Request([](State& state) {
      if (state.configure_faults.empty()) return UsbStatus::Ok;
      const UsbStatus fault = state.configure_faults.front();
      state.configure_faults.pop_front();
      return fault;
    });
  }

  UsbStatus Unconfigure() override {
    return Request([](State&) { return UsbStatus::Ok; });
  }

  UsbTransfer ReadDescriptor(UsbDescriptorType type, std::uint8_t index,
                             MutableBytes buffer) override {
    const DravusModel& model = device_.model;
    // The first 8 of the 18 bytes of a device descriptor; three words and the four bytes added
    // below make up the rest.
    ByteList bytes = {18, 1, 0, 2, 0, 0, 0, 64};
    if (type == UsbDescriptorType::Device) {
      for (const auto word : {model.vendor, model.product, model.release}) {
        AppendLittle<std::uint16_t>(bytes, word);
      }
      // The string indexes for maker, product and serial, then one configuration. Of the strings,
      // index 3 gives the serial, and the others share one text.
      bytes.insert(bytes.end(), {1, 2, 3, 1});
    } else {
      bytes = {0, 3};
      for (const char letter : index == 3 ? model.serial : "Maker") {
        AppendLittle<std::uint16_t>(bytes, letter);
      }
    }
    std::ranges::copy(bytes, buffer.begin());
    return {Request([](State&) { return UsbStatus::Ok; }), bytes.size()};
  }

  std::unique_ptr<UsbPipe> OpenPipe(std::uint8_t endpoint) override {
    const int commands = device_.model.usb2 ? 5 : 1;
    // The order must match the Pipe values, because the position found here is cast to one.
    const std::array endpoints = {commands, 0x80 + commands, 0x02, 0x82};
    const auto found = std::ranges::find(endpoints, endpoint);
    if (found == endpoints.end()) return nullptr;
    return std::make_unique<Endpoint>(device_, connection_, Pipe(found - endpoints.begin()));
  }

 private:
  UsbStatus Request(const std::function<UsbStatus(State&)>& serve) {
    return device_.With([&](State& state) {
      // Serves a request only if the device has not been unplugged or cycled since this connection
      // was opened.
      return device_.connection_ == connection_ ? serve(state) : UsbStatus::DeviceGone;
    });
  }

  SimulatedDravus& device_;
  const int connection_;
};

SimulatedDravus::SimulatedDravus(DravusModel its_model) : model(std::move(its_model)) {
  // The firmware byte lives in flash, so an erase wipes it and a download can replace it.
  state_.flash[ApplicationAddress()] = model.firmware;
}

void SimulatedDravus::Restart() {
  // Only what a restart loses is cleared: flash, EEPROM and the test's scripted settings in state_
  // stay, and so do packets already queued as input.
  ram_ = {};
  state_.bit_rates = {};
  state_.waiting_transfers.clear();
}

void SimulatedDravus::Emit(Pipe pipe, ByteList bytes) {
  With([&](State&) { input_[pipe].push_back(std::move(bytes)); });
}

void SimulatedDravus::SetPlugged(bool plugged) {
  With([&](State&) {
    plugged_ = plugged;
    // Makes open connections and pipes stale. Plugging in needs no new number, since the
    // unplugging has already ended the old ones.
    if (!plugged) ++connection_;
    Restart();
  });
}

bool SimulatedDravus::Plugged() {
  return With([this](State&) { return plugged_; });
}

UsbStatus SimulatedDravus::Open(std::unique_ptr<UsbDevice>& device) {
  const std::lock_guard lock(mutex_);
  if (!plugged_) return UsbStatus::DeviceGone;
  device = std::make_unique<Connection>(*this);
  return UsbStatus::Ok;
}

UsbStatus SimulatedDravus::CyclePort() {
  With([this](State& state) {
    ++state.port_cycles;
    // Open handles go stale as after unplugging, but the device stays plugged and does not
    // restart, so it can be opened again at once.
    ++connection_;
  });
  return UsbStatus::Ok;
}

SimulatedDravus& SimulatedUsbBus::Add(const DravusModel& model) {
  SimulatedDravus& device = devices_.emplace_back(model);
  // The callbacks keep a reference to the device, so the list must not move its elements when it
  // grows.
  hardware_.AddUsbPort(PathOf(devices_.size() - 1),
                       {.open = [&device](auto& opened) { return device.Open(opened); },
                        .cycle = [&device] { return device.CyclePort(); }});
  SetPlugged(device, true);
  return device;
}

// A device leaves the lists before it stops answering, and answers before it is listed.
void SimulatedUsbBus::SetPlugged(SimulatedDravus& changed, bool plugged) {
  if (plugged) changed.SetPlugged(true);
  std::vector<std::string> paths, ids;
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    const DravusModel& model = devices_[i].model;
    // For the changed device the argument counts: on unplugging, its own state is updated only
    // after the lists are written.
    const bool present = &devices_[i] == &changed ? plugged : devices_[i].Plugged();
    if (present && model.interface_class == changed.model.interface_class) {
      paths.push_back(PathOf(i));
    }
    // The registry key belongs to one driver, so only its devices are numbered, from 0 without
    // gaps.
    if (model.driver != changed.model.driver) continue;
    // An absent device keeps its place with zero ids, which overwrites its old entry and leaves
    // the numbers of the others alone. The position at the end tells devices of the same model
    // apart.
    ids.push_back(present ? Format("USB\\VID_%04X&PID_%04X\\%zu", model.vendor, model.product, i)
                          : "USB\\VID_0000&PID_0000");
  }
  hardware_.SetInterfacePaths(changed.model.interface_class, paths);
  const RegKey key =
      make_key_("SYSTEM\\CurrentControlSet\\Services\\" + changed.model.driver + "\\Enum");
  for (std::size_t i = 0; i < ids.size(); ++i) key.SetString(std::to_string(i), ids[i]);
  if (!plugged) changed.SetPlugged(false);
}

}  // namespace norvalib::test
