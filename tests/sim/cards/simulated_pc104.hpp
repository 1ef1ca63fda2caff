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

 private:
  Count Control(std::uint32_t code, Bytes, MutableBytes output) override {
    if (code == 0x9C402000) StoreLittle<std::uint64_t>(output, 0, 0x1'00000002);
    if (code == 0x9C402004) output[0] = 1;
    if (code == 0x9C402008) StoreLittle<std::uint32_t>(output, 4, address_);
    return output.size();
  }

  std::uint32_t Read32(std::size_t) override { return ~0u; }
  void Write32(std::size_t, std::uint32_t) override { ADD_FAILURE(); }

  std::uint16_t Read16(std::size_t at) override {
    const std::lock_guard lock(mutex_);
    if (at == 0 || output_.empty()) return output_.empty() ? 0xC000 : 0xF000;
    const std::uint16_t word = output_.front();
    output_.pop_front();
    return word;
  }

  void Write16(std::size_t at, std::uint16_t word) override {
    const std::lock_guard lock(mutex_);
    if (at != 4) return Identify();
    input_.push_back(word);
    if (input_.size() < 9) return;
    if (input_[0] == 0x2600) Identify();
    if (input_[0] == 0x1000)
      bit_rate_ = input_[1] == 0x037F ? 500'000 : input_[1] == 0x1814 ? 250'000 : 0;
    if (input_[0] < 0x1000) Transmit();
    input_.clear();
  }

  void Identify() { output_ = {0x6D56, 0x5F4B, 0x4350, 0x3031, 0x4334, 0x4E41, '1', 0x3333, 0}; }

  void Transmit() {
    CanMessage frame{.id = std::uint32_t(input_[1] << 16 | input_[2]),
                     .length = std::uint8_t(input_[7] >> 8),
                     .type = (input_[0] & 0x100) != 0,
                     .rtr = (input_[0] & 0x200) != 0};
    for (int i = 0; i < 4; ++i) StoreBig<std::uint16_t>(frame.data, 2 * i, input_[3 + i]);
    sent_.push_back(frame);
    frame.id |= 0x80000000;
    Receive(frame);
  }

  void Receive(const CanMessage& frame) override {
    output_.insert(output_.end(), {std::uint16_t(frame.type << 8 | frame.rtr << 9),
                                   std::uint16_t(frame.id >> 16), std::uint16_t(frame.id)});
    for (int at = 0; at < 8; at += 2) output_.push_back(LoadBig<std::uint16_t>(frame.data, at));
    output_.insert(output_.end(), {std::uint16_t(frame.length << 8), 0});
  }

  std::uint32_t address_ = 0;
  std::vector<std::uint16_t> input_;
  std::deque<std::uint16_t> output_;
};

}  // namespace norvalib::test
