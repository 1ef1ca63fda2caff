#pragma once

#include "sim/cards/simulated_card.hpp"

namespace norvalib::test {

class SimulatedPc104 final : public SimulatedCard, CardWindow {
 public:
  void Install(ServiceTest& test) override {
    address_ = AddWindow(test, this);
    AddDriver(test, "\\\\.\\PC104CAN");
  }
  Net NetUnderTest() const override { return 42; }

  void Emit(std::initializer_list<std::uint16_t> words) {
    const std::lock_guard lock(mutex_);
    output_.insert(output_.end(), words);
  }

  std::string flash;
  std::atomic<std::uint32_t> timing_command{0};  ///< The first two words of the last one.
  std::atomic<std::uint16_t> busy_bits{0};       ///< Of the status word.
  std::atomic<std::uint16_t> minor_digits{0x3333};
  std::atomic<bool> overflowed{false};  ///< Until the host acknowledges it.

 private:
  Count Control(std::uint32_t code, Bytes, MutableBytes output) override {
    if (code == 0x9C402000) StoreLittle<std::uint64_t>(output, 0, 0x1'00000002);
    if (code == 0x9C402004) output[0] = 1;
    if (code == 0x9C402008) StoreLittle<std::uint32_t>(output, 4, address_);
    if (code == 0x9C402010) {
      StoreLittle<std::uint32_t>(output, 0, 2500);
      StoreLittle<std::uint64_t>(output, 8, 777);
    }
    return output.size();
  }

  std::uint32_t Read32(std::size_t) override { return ~0u; }
  void Write32(std::size_t, std::uint32_t) override { ADD_FAILURE(); }

  std::uint16_t Read16(std::size_t at) override {
    const std::lock_guard lock(mutex_);
    if (pulled) return 0xFFFF;
    if (at == 0) return (output_.empty() ? 0xC000 : 0xF000) | busy_bits | (overflowed ? 0x0100 : 0);
    if (output_.empty()) return 0xC000;
    const std::uint16_t word = output_.front();
    output_.pop_front();
    return word;
  }

  void Write16(std::size_t at, std::uint16_t word) override {
    const std::lock_guard lock(mutex_);
    if (pulled) return;
    if (at != 4) return Identify();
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
    if (input_[0] < 0x1000) Transmit();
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

  void Receive(Channel channel, const CanMessage& frame) override {
    output_.insert(output_.end(), {std::uint16_t(channel << 12 | frame.type << 8 | frame.rtr << 9),
                                   std::uint16_t(frame.id >> 16), std::uint16_t(frame.id)});
    for (int at = 0; at < 8; at += 2) output_.push_back(LoadBig<std::uint16_t>(frame.data, at));
    output_.insert(output_.end(), {std::uint16_t(frame.length << 8), 0});
  }

  std::uint32_t address_ = 0;
  bool in_loader_ = false;
  std::vector<std::uint16_t> input_;
  std::deque<std::uint16_t> output_;
};

}  // namespace norvalib::test
