#pragma once

#include "sim/cards/simulated_card.hpp"

namespace norvalib::test {

/// Behind its NT driver.
class SimulatedTolva final : public SimulatedCard {
 public:
  void Install(ServiceTest& test) override {
    test.MakeKey("SYSTEM\\CurrentControlSet\\Services\\PAVRIN\\Enum")
        .SetString("0", "VMK_CORP-CAN_CARD");
    AddDriver(test, "\\\\.\\PAVRIN");
  }
  Net NetUnderTest() const override { return 15; }
  bool CarriesRemoteFrames() const override { return false; }

 private:
  using Block = std::array<std::uint8_t, 16>;

  Count Control(std::uint32_t code, Bytes input, MutableBytes output) override {
    if (code == 0x9C40A440)
      blocks_ = {{'*', '*', '*', '[', 'R', 'E', 'S', 'E', 'T', ']', '*', '*'}};
    if (code == 0x9C40A444) Execute(input.subspan(4));
    if (code != 0x9C406404) return 16;
    if (blocks_.empty()) return 0;
    std::ranges::copy(blocks_.front(), output.begin());
    blocks_.pop_front();
    return 16;
  }

  void Execute(Bytes block) {
    const int command = block[0] << 8 | block[1];
    if (command == 0x3001 && block[7] == 0x1C) bit_rate_ = 500'000 / (block[6] + 1);
    if (command == 0x2000 || command == 0x3003 || command == 0x3001 || command == 0x9001)
      blocks_.push_back({});
    if (command != 0x4401 && command != 0x4501) return;
    CanMessage frame{
        .id = LoadLittle<std::uint32_t>(block, 3), .length = block[2], .type = block[0] == 0x45};
    std::copy_n(&block[7], 8, frame.data);
    sent_.push_back(frame);
    Receive(frame);
    blocks_.back()[0] |= 2;
  }

  void Receive(const CanMessage& frame) override {
    Block block = {std::uint8_t(frame.type ? 0xC0 : 0x70)};
    StoreLittle<std::uint32_t>(block, 1, frame.id);
    std::ranges::copy(frame.data, &block[5]);
    block[15] = std::uint8_t(frame.length << 4);
    blocks_.push_back(block);
  }

  std::deque<Block> blocks_;
};

}  // namespace norvalib::test
