#pragma once

#include <condition_variable>
#include <deque>

#include "base/byte_order.hpp"
#include "base/can.hpp"
#include "platform/registry.hpp"
#include "sim/simulated_hardware.hpp"

namespace norvalib::test {

using ByteList = std::vector<std::uint8_t>;

struct DravusModel {
  std::string driver;
  Guid interface_class;
  std::uint16_t vendor, product;
  bool usb2 = false;
  bool four_port = false;

  /// The first byte of the application in its flash is its firmware identifier. 0xFF: it has none.
  std::uint8_t firmware;

  std::string serial = "1";
  std::uint16_t release = 0;
  std::uint8_t ordering_value = 1;
  std::string boot_identity = "<<BOOT  SFV02.00 HWV12.00";
  std::string hardware_version = "12";
};

/// A USB interface with its boot loader, flash, EEPROM and buses. It has no thread: it works within
/// the host's transfers.
class SimulatedDravus {
 public:
  enum Pipe { kOutput16, kInput16, kOutput64, kInput64 };

  static constexpr std::uint32_t kFirstArea = 0xC0000;
  static constexpr std::uint32_t kAreaSize = 0x4000;

  /// What a test may look at and change.
  struct State {
    ByteList flash = ByteList(0xD0000, 0xFF);
    ByteList eeprom = ByteList(2048, 0xFF);
    ByteList spare_serial = {0x12, 0x34, 0x56, 0x78};

    /// By port.
    std::array<std::vector<CanMessage>, 4> sent;
    std::array<std::uint32_t, 4> bit_rates{};

    std::vector<ByteList> commands;  ///< Without the fillers.
    std::vector<ByteList> k_line_records;
    std::vector<std::uint8_t> transfer_numbers;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> erases;
    int fillers = 0, keep_alives = 0, resets = 0, port_cycles = 0, start_packets = 0;
    std::array<int, 4> pipe_resets{};

    /// The outcomes of the next transfers. Those of an output pipe spare fillers and keep-alives.
    std::array<std::deque<UsbStatus>, 4> faults;
    /// The outcomes of the next transfers of an output pipe that the device takes all the same, as
    /// when its acknowledgement is lost.
    std::array<std::deque<UsbStatus>, 4> faults_once_taken;
    std::deque<UsbStatus> configure_faults;

    /// By command code, in place of the device's own. An empty one is not sent.
    std::map<std::uint8_t, ByteList> scripted_replies;
    /// By command code: whether each of the next commands of that code is answered at all, in turn.
    std::map<std::uint8_t, std::deque<bool>> answered;

    /// Sees each request to the boot loader, and refuses it by giving false.
    std::function<bool(Bytes)> boot_loader_accepts;

    bool application_hangs = false;
    bool takes_commands = true;
    /// While false, a write of frames waits, as the device does not take it; keep-alives pass.
    bool takes_transfers = true;
    int writes_held = 0;  ///< Of those that wait while it takes none.
    bool bus_blocked = false;
    std::vector<ByteList> waiting_transfers;  ///< While the bus is blocked.
    /// Whether those stay over a start, or are dropped. The protocol leaves it open.
    bool keeps_at_start = true;
    /// Whether it reports its counters on its own as it takes a start, before it starts them again.
    bool reports_at_start = false;

    /// The next frames from the bus that find the device's buffer full. The first that it takes
    /// after them carries the mark of a loss.
    int overflows = 0;

    /// The device's time in each record that it has sent since, in order.
    std::vector<std::uint16_t> stamps;
  };

  explicit SimulatedDravus(DravusModel model);

  const DravusModel model;

  /// Runs `use` on the state under the device's lock.
  template <class Use>
  auto With(Use use) {
    const std::lock_guard lock(mutex_);
    changed_.notify_all();
    return use(state_);
  }

  template <class Field>
  Field Get(Field State::*field) {
    return With([&](State& state) { return state.*field; });
  }

  template <class Field>
  void Set(Field State::*field, std::type_identity_t<Field> value) {
    With([&](State& state) { state.*field = std::move(value); });
  }

  /// Another node sends the frames. A port without a bit rate does not hear them.
  void Inject(std::size_t port, Frames frames);

  /// Puts the bytes on an input pipe as they are.
  void Emit(Pipe pipe, ByteList bytes);

  void SkipSequenceNumber();

  /// Sets the device's timer, which counts milliseconds on the first generation and 100 µs on the
  /// second, in 16 bits. It starts from 0 when the device does, and runs with the host's clock.
  void SetTime(std::uint16_t reading);
  void UnblockBus();

  // For the bus that it is plugged into.
  void SetPlugged(bool plugged);
  bool Plugged();
  UsbStatus Open(std::unique_ptr<UsbDevice>& device);
  UsbStatus CyclePort();

 private:
  class Connection;
  class Endpoint;

  /// What is lost with the power, or a reset.
  struct Volatile {
    bool in_application = false;
    std::array<int, 2> port_of_controller = {-1, -1};
    std::array<std::uint16_t, 2> consumed{};
    std::array<bool, 2> echoes = {true, true};
    std::uint8_t sequence = 0;
    ByteList page = ByteList(512, 0xFF);
    std::chrono::steady_clock::time_point timer_zero = std::chrono::steady_clock::now();
    bool lost = false;  ///< Since the last frame that it has taken from the bus.
  };

  std::uint32_t ApplicationAddress() const { return model.usb2 ? 0x2000 : kFirstArea + 0x8000; }
  std::uint8_t Firmware() const { return state_.flash[ApplicationAddress()]; }
  void Restart();

  // simulated_application.cpp
  void TakeCommand(const ByteList& command);
  ByteList Answer(const ByteList& command);
  void Reply(ByteList reply);
  int Attach(int port);
  void SetBitRate(const ByteList& command);
  void Stop(int port);
  void TakeTransfer(const ByteList& transfer);
  void ReportCounters();
  void SendRecords(const std::vector<ByteList>& records);
  std::chrono::microseconds Tick() const {
    return std::chrono::microseconds(model.usb2 ? 100 : 1000);
  }
  ByteList RecordOf(const CanMessage& frame, int controller, bool lost = false);

  // simulated_boot_loader.cpp
  void TakeBootRequest(const ByteList& request);
  bool ServeAreaRequest(const ByteList& request);
  bool ServePageRequest(const ByteList& request);
  void Program(std::uint32_t address, Bytes bytes);

  std::mutex mutex_;
  std::condition_variable changed_;
  State state_;
  Volatile ram_;
  std::array<std::deque<ByteList>, 4> input_;

  bool plugged_ = false;
  int connection_ = 0;  ///< Counts the times that it has been pulled out.
};

/// The devices of a simulated machine, as the system lists them.
class SimulatedUsbBus {
 public:
  /// `make_key` makes a key below HKEY_LOCAL_MACHINE.
  SimulatedUsbBus(SimulatedHardware& hardware, std::function<RegKey(const std::string&)> make_key)
      : hardware_(hardware), make_key_(std::move(make_key)) {}

  /// Plugs in a new device.
  SimulatedDravus& Add(const DravusModel& model);
  void SetPlugged(SimulatedDravus& device, bool plugged);

 private:
  SimulatedHardware& hardware_;
  const std::function<RegKey(const std::string&)> make_key_;
  std::deque<SimulatedDravus> devices_;
};

}  // namespace norvalib::test
