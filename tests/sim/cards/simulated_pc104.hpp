#pragma once

#include "sim/cards/simulated_card.hpp"

namespace norvalib::test {

class SimulatedPc104 final : public SimulatedCard, CardWindow {
 public:
  void Install(ServiceTest& test) override {
    address_ = AddWindow(test, this);
    AddDriver(test, "\\\\.\\PC104CAN");
  }
  Net NetUnderTest() const override { return number == 1 ? 42 : 45; }
  std::optional<Net> SiblingNet() const override { return NetUnderTest() + 1; }

  bool HoldBus(bool held) override {
    busy_bits = held ? kFirstChannelBusy : 0;
    return true;
  }

  void Emit(std::initializer_list<std::uint16_t> words) {
    const std::lock_guard lock(mutex_);
    output_.insert(output_.end(), words);
  }

  /// The card's counter of 4 µs ticks, which runs from `start` on, with its wraps above 32 bits.
  std::uint64_t Ticks() const {
    const auto elapsed = std::chrono::steady_clock::now() - started_;
    return start +
           std::uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()) /
               4;
  }

  std::string flash;
  std::atomic<std::uint32_t> timing_command{0};  ///< The first two words of the last one.
  std::atomic<std::uint16_t> busy_bits{0};       ///< Of the status word.
  static constexpr std::uint16_t kFirstChannelBusy = 0x0200;
  std::atomic<std::uint16_t> minor_digits{0x3333};
  std::atomic<bool> overflowed{false};  ///< Until the host acknowledges it.
  std::atomic<std::uint32_t> driver_version{0x0201};
  std::atomic<std::uint32_t> start{0};  ///< Of the counter.

  /// Of the driver's cards, this one is `number`. The others have no window.
  std::atomic<std::uint32_t> cards{1}, number{1};

  std::atomic<std::uint32_t> floating_reads{0};  ///< Of the read port while pulled.

 private:
  Count Control(std::uint32_t code, Bytes input, MutableBytes output) override {
    const auto card = input.size() >= 4 ? LoadLittle<std::uint32_t>(input) : 0;
    if (code == 0x9C402000) {
      StoreLittle<std::uint32_t>(output, 0, driver_version >> 8);
      StoreLittle<std::uint32_t>(output, 4, driver_version & 0xFF);
    }
    if (code == 0x9C402004) output[0] = std::uint8_t(cards);
    if (code == 0x9C402008 || code == 0x9C40200C) {
      if (card < 1 || card > cards) return std::nullopt;
      if (code == 0x9C402008 && card == number) StoreLittle<std::uint32_t>(output, 4, address_);
    }
    if (code == 0x9C402010) {
      // The other card's entry tells of another time.
      for (std::uint32_t entry = 0; entry < 2; ++entry) {
        const bool own = entry + 1 == number;
        StoreLittle<std::uint32_t>(output, 16 * entry, own ? 2500 : 9000);
        StoreLittle<std::uint64_t>(output, 16 * entry + 8, own ? 777 : 999);
      }
    }
    return output.size();
  }

  std::uint32_t Read32(std::size_t) override { return ~0u; }
  void Write32(std::size_t, std::uint32_t) override { ADD_FAILURE(); }

  std::uint16_t Read16(std::size_t at) override {
    const std::lock_guard lock(mutex_);
    if (pulled) {
      floating_reads += at == 2;
      return 0xFFFF;
    }
    if (at == 0) return (output_.empty() ? 0xC000 : 0xF000) | busy_bits | (overflowed ? 0x0100 : 0);
    if (output_.empty()) return 0xC000;
    const std::uint16_t word = output_.front();
    output_.pop_front();
    return word;
  }

  void Write16(std::size_t at, std::uint16_t word) override {
    const std::lock_guard lock(mutex_);
    if (pulled) return;
    if (at != 4) {
      ++settings_written;
      return Identify();
    }
    input_.push_back(word);
    if (in_loader_) return Load();
    if (input_.size() < 9) return;
    in_loader_ = input_[0] == 0xCC00;
    if (in_loader_) Identify();
    if (input_[0] == 0x2600) Identify();
    if (input_[0] == 0xC200) overflowed = false;
    if (input_[0] >> 8 == 0x10) timing_command = input_[0] << 16 | input_[1];
    if (input_[0] == 0x1000)
      bit_rate_ = input_[1] == 0x037F ? 500'000 : input_[1] == 0x1814 ? 250'000 : 0;
    if (input_[0] < 0x1000) {
      Transmit();
    } else {
      ++settings_written;
    }
    input_.clear();
  }

  void Identify() {
    output_ = {0x6D56, 0x5F4B, 0x4350, 0x3031, 0x4334, 0x4E41, '1', minor_digits, 0};
  }

  /// The start command, 8192 words and the end command.
  void Load() {
    if (input_.size() == 4 + 8192) {
      std::uint16_t sum = 0;
      for (std::size_t i = 1; i < input_.size(); ++i) {
        if (i != 3) flash += {char(input_[i] >> 8), char(input_[i])};
        if (i > 3) sum += input_[i];
      }
      output_ = {0, 0xFFFF, 0xFFFC, 0x0100, 0, sum, 0, 0, 0};
    }
    if (input_.size() == 8 + 8192 && input_[4 + 8192] == 0xCD00) {
      in_loader_ = false;
      input_.clear();
      Identify();
    }
  }

  void Transmit() {
    CanMessage frame{.id = std::uint32_t(input_[1] << 16 | input_[2]),
                     .length = std::uint8_t(input_[7] >> 8),
                     .type = (input_[0] & 0x100) != 0,
                     .rtr = (input_[0] & 0x200) != 0};
    for (int i = 0; i < 4; ++i) StoreBig<std::uint16_t>(frame.data, 2 * i, input_[3 + i]);
    const Channel channel = input_[0] & 0xFF;
    sent_.at(channel).push_back(frame);
    frame.id |= 0x80000000;
    Receive(channel, frame);
  }

  /// Stamped with the counter, after the event of its wrap if it has wrapped since the last frame.
  void Receive(Channel channel, const CanMessage& frame) override {
    const std::uint64_t now = Ticks();
    if (now >> 32 != last_ticks_ >> 32)
      output_.insert(output_.end(), {0, 0xFFFF, 0xFFFD, 0, 0, 0, 0, 0, 0});
    last_ticks_ = now;
    output_.insert(output_.end(), {std::uint16_t(channel << 12 | frame.type << 8 | frame.rtr << 9 |
                                                 (now >> 8 & 0xFF)),
                                   std::uint16_t(frame.id >> 16), std::uint16_t(frame.id)});
    for (int at = 0; at < 8; at += 2) output_.push_back(LoadBig<std::uint16_t>(frame.data, at));
    output_.insert(output_.end(),
                   {std::uint16_t(frame.length << 8 | (now & 0xFF)), std::uint16_t(now >> 16)});
  }

  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::uint64_t last_ticks_ = 0;
  std::uint32_t address_ = 0;
  bool in_loader_ = false;
  std::vector<std::uint16_t> input_;
  std::deque<std::uint16_t> output_;
};

}  // namespace norvalib::test
