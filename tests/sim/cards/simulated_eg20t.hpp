#pragma once

#include "sim/cards/simulated_card.hpp"

namespace norvalib::test {

class SimulatedEg20t final : public SimulatedCard {
 public:
  static constexpr Guid kCanInterface = {
      0x875D7E44, 0x2133, 0x45BD, {0x88, 0xF1, 0x31, 0xB4, 0x0C, 0x1B, 0xCF, 0x60}};
  static constexpr Guid kIoInterface = {
      0x0D326AB9, 0x4298, 0x4394, {0x97, 0xE8, 0xB1, 0x9D, 0xFF, 0xC4, 0x09, 0x58}};

  void Install(ServiceTest& test) override {
    test.hardware.SetInterfacePaths(kCanInterface, {"can"});
    test.hardware.SetInterfacePaths(kIoInterface, {"io"});
    AddDriver(test, "can");
    AddDriver(test, "io");
  }
  Net NetUnderTest() const override { return 123; }

  std::atomic<bool> refuses_start{false};
  std::atomic<bool> refuses_frames{false};  ///< As when its transmit buffer is full.
  std::atomic<std::uint32_t> written_pins{0};
  std::atomic<int> status_reads{0};

 private:
  /// The controller takes a bit rate only while it is stopped, and frames only while it runs.
  Count Control(std::uint32_t code, Bytes input, MutableBytes output) override {
    if ((code & 0xFFFFF000) == 0x9C422000 && code != 0x9C422074 && code != 0x9C422078) {
      ++settings_written;
    }
    if (code == 0x9C422008) running_ = false;
    if (code == 0x9C422004 || code == 0x9C422010) running_ = true;
    if (code == 0x9C42201C) {
      constexpr std::uint32_t kRates[] = {20'000,  50'000,  125'000,  250'000,
                                          500'000, 800'000, 1'000'000};
      const std::uint32_t rate = LoadLittle<std::uint32_t>(input);
      if (running_ || rate < 1 || rate > 7) return std::nullopt;
      bit_rate_ = kRates[rate - 1];
    }
    if (code == 0x9C42204C) ++status_reads;
    if (code == 0x9C422010 && refuses_start) return std::nullopt;
    if (code == 0x9C402010) output[4] = 0x0E;
    if (code == 0x9C40200C) written_pins = input[4] << 8 | input[8];
    if (code == 0x9C422078) {
      if (!running_ || refuses_frames) return std::nullopt;
      sent_[0].push_back({LoadLittle<std::uint32_t>(input, 4), input[8], 0, input[0], input[18]});
      std::copy_n(&input[10], 8, sent_[0].back().data);
    }
    if (code != 0x9C422074) return output.size();
    if (received_.empty()) return std::nullopt;
    const CanMessage& frame = received_.front();
    output[0] = frame.type;
    StoreLittle<std::uint32_t>(output, 4, frame.id);
    output[8] = frame.length;
    std::ranges::copy(frame.data, &output[10]);
    output[18] = frame.rtr;
    received_.pop_front();
    return output.size();
  }

  void Receive(Channel, const CanMessage& frame) override { received_.push_back(frame); }

  std::deque<CanMessage> received_;
  bool running_ = false;
};

}  // namespace norvalib::test
