#pragma once

#include "sim/cards/simulated_card.hpp"

namespace norvalib::test {

/// Behind its NT driver, or at its ports on Windows 9x.
class SimulatedTolva final : public SimulatedCard {
 public:
  explicit SimulatedTolva(bool uses_ports = false) : uses_ports_(uses_ports) {}

  void Install(ServiceTest& test) override {
    InstallSocket(test);
    Insert(test);
  }

  /// The socket and its driver, with no card in it.
  void InstallSocket(ServiceTest& test) {
    pulled = true;
    if (uses_ports_) return InstallPorts(test.hardware);
    test.MakeKey(kDriverInstances);
    AddDriver(test, "\\\\.\\PAVRIN");
  }

  /// The card goes into the socket, and the system lists it.
  void Insert(ServiceTest& test) {
    if (uses_ports_) {
      std::vector<std::uint8_t> allocation(56);
      allocation[20] = 0x20;
      allocation[21] = 0x03;
      test.hardware.SetConfigManagerDevices({{"PCMCIA\\VMK_CORP-CAN_CARD-77F7\\0", allocation}});
    } else {
      test.MakeKey(kDriverInstances).SetString("0", "VMK_CORP-CAN_CARD");
    }
    pulled = false;
  }
  Net NetUnderTest() const override { return 15; }
  std::optional<Net> SiblingNet() const override { return 16; }

  bool HoldBus(bool held) override {
    busy = held;
    return true;
  }
  bool CarriesRemoteFrames() const override { return false; }

  using Block = std::array<std::uint8_t, 16>;

  void Emit(const Block& block) {
    const std::lock_guard lock(mutex_);
    blocks_.push_back(block);
  }

  /// The card gives it just before its next answer.
  void EmitBeforeAnswer(const Block& block) {
    const std::lock_guard lock(mutex_);
    before_answer_ = block;
  }

  /// The commands that the card has taken, by their first two bytes. Frames are left out.
  std::vector<std::uint16_t> Commands() {
    const std::lock_guard lock(mutex_);
    return commands_;
  }

  /// The card's clock, which runs from `start` on and gives frames their time in 19 bits.
  std::uint32_t Milliseconds() const {
    const auto elapsed = std::chrono::steady_clock::now() - started_;
    return start +
           std::uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  }

  /// Has the card take nothing for a moment after every 50th frame of a channel.
  std::atomic<bool> gets_busy{false};
  std::atomic<bool> busy{false};                ///< The card takes nothing while it is set.
  std::atomic<std::uint32_t> second_timing{0};  ///< BTR0 and BTR1 of the second channel.
  std::atomic<std::uint32_t> start{0};
  std::atomic<int> silent_to{-1};  ///< A command that the card takes without an answer.

 private:
  bool ShowsBusy() { return busy || (busy_looks_ > 0 && busy_looks_-- > 0); }

  static constexpr char kDriverInstances[] = "SYSTEM\\CurrentControlSet\\Services\\PAVRIN\\Enum";

  void InstallPorts(SimulatedHardware& hardware) {
    hardware.SetOsVersion({.is_nt = false, .major = 4, .minor = 10});
    hardware.SetConfigManagerDevices({});
    const auto status = [this] {
      const std::lock_guard lock(mutex_);
      return std::uint8_t(pulled ? 0xFF : ShowsBusy() << 1 | !blocks_.empty());
    };
    const auto control = [this](std::uint8_t) {
      const std::lock_guard lock(mutex_);
      Control(0x9C40A440, {}, {});
    };
    hardware.AddPort(
        0x320, {[this] { return ReadByte(); }, [this](std::uint8_t byte) { WriteByte(byte); }});
    hardware.AddPort(0x321, {.read = status});
    hardware.AddPort(0x324, {.write = control});
  }

  std::uint8_t ReadByte() {
    const std::lock_guard lock(mutex_);
    if (pulled) return 0xFF;
    const std::uint8_t byte = blocks_.at(0)[bytes_read_++ % 16];
    if (bytes_read_ % 16 == 0) blocks_.pop_front();
    return byte;
  }

  void WriteByte(std::uint8_t byte) {
    const std::lock_guard lock(mutex_);
    if (pulled || busy || busy_looks_ > 0) return;
    input_[bytes_written_++ % 16] = byte;
    if (bytes_written_ % 16 == 0) Execute(input_);
  }

  Count Control(std::uint32_t code, Bytes input, MutableBytes output) override {
    if (pulled) return std::nullopt;
    if (code == 0x9C40A444 && ShowsBusy()) return 0;
    if (code == 0x9C40A440) {
      ++settings_written;
      blocks_ = {{'*', '*', '*', '[', 'R', 'E', 'S', 'E', 'T', ']', '*', '*'}};
    }
    if (code == 0x9C40A444) Execute(input.subspan(4));
    if (code != 0x9C406404) return 16;
    if (blocks_.empty()) return 0;
    std::ranges::copy(blocks_.front(), output.begin());
    blocks_.pop_front();
    return 16;
  }

  void Execute(Bytes block) {
    const int command = block[0] << 8 | block[1];
    if (block[0] != 0x44 && block[0] != 0x45) {
      commands_.push_back(std::uint16_t(command));
      ++settings_written;
    }
    if (command == 0x3002) second_timing = block[6] << 8 | block[7];
    if (command == 0x3001 && block[7] == 0x1C) bit_rate_ = 500'000 / (block[6] + 1);
    if ((command == 0x2000 || (command >= 0x3001 && command <= 0x3004) || block[0] == 0x90) &&
        command != silent_to) {
      if (before_answer_) blocks_.push_back(*before_answer_);
      before_answer_.reset();
      blocks_.push_back({});
    }
    if (block[0] != 0x44 && block[0] != 0x45) return;
    CanMessage frame{.id = LoadLittle<std::uint32_t>(block, 3),
                     .length = std::uint8_t(block[2] & 0x0F),
                     .type = block[0] == 0x45,
                     .rtr = (block[2] & 0x10) != 0};
    std::copy_n(&block[7], 8, frame.data);
    const Channel channel = block[1] - 1;
    sent_.at(channel).push_back(frame);
    if (gets_busy && sent_[channel].size() % 50 == 0) busy_looks_ = 3;
    Receive(channel, frame);
    blocks_.back()[0] |= 2;
    blocks_.back()[15] |= frame.rtr << 3;
  }

  void Receive(Channel channel, const CanMessage& frame) override {
    Block block = {std::uint8_t((frame.type ? 0xC0 : 0x70) + channel)};
    StoreLittle<std::uint32_t>(block, 1, frame.id);
    std::ranges::copy(frame.data, &block[5]);
    const std::uint32_t time = Milliseconds() & 0x7FFFF;
    block[13] = std::uint8_t(time);
    block[14] = std::uint8_t(time >> 8);
    block[15] = std::uint8_t(frame.length << 4 | time >> 16);
    blocks_.push_back(block);
  }

  const bool uses_ports_;
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::vector<std::uint16_t> commands_;
  std::deque<Block> blocks_;
  std::optional<Block> before_answer_;
  Block input_{};
  int busy_looks_ = 0;
  std::size_t bytes_read_ = 0, bytes_written_ = 0;
};

}  // namespace norvalib::test
