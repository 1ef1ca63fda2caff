#pragma once

#include "sim/cards/simulated_card.hpp"

namespace norvalib::test {

/// The first generation, behind its single-card driver.
class SimulatedTervalon final : public SimulatedCard, CardWindow {
 public:
  void Install(ServiceTest& test) override {
    address_ = AddWindow(test, this);
    AddDriver(test, "\\\\.\\C167D00");
  }
  Net NetUnderTest() const override { return 0; }

 private:
  using Entry = std::array<std::uint8_t, 16>;

  Count Control(std::uint32_t code, Bytes, MutableBytes output) override {
    if (code == 0x9C402540) StoreLittle<std::uint32_t>(output, 0, address_);
    return output.size();
  }

  std::uint16_t Read16(std::size_t at) override { return std::uint16_t(Read32(at)); }
  void Write16(std::size_t, std::uint16_t) override { ADD_FAILURE(); }

  std::uint32_t Read32(std::size_t at) override {
    const std::lock_guard lock(mutex_);
    if (at == 0x4F8) return Word(0x4108) != Word(0x410C) ? 0x4000 : 0;
    return Word(at);
  }

  void Write32(std::size_t at, std::uint32_t value) override {
    const std::lock_guard lock(mutex_);
    Set(at, value);
    if (at == 0x4E8 && value == 0x31) memory_[0x40F0] = 'R';
    if (at == 0x4010 && (value & 1)) {
      bit_rate_ = 1'000'000 / ((value >> 16 & 0x3F) + 1);
      Set(at, (value & ~1u) | 0x400);
    }
    if (at == 0x4C0) Serve();
  }

  void Receive(const CanMessage& frame) override {
    Entry entry{};
    StoreBig<std::uint32_t>(entry, 0, frame.id << (frame.type ? 3 : 21));
    entry[4] = std::uint8_t(frame.length << 4 | frame.rtr << 3 | frame.type << 2);
    std::ranges::copy(frame.data, &entry[5]);
    waiting_.push_back(entry);
    Serve();
  }

  void Serve() {
    if (Word(0x4C0) & 0x100) return;
    for (; Word(0x4104) != Word(0x4100); Set(0x4104, (Word(0x4104) + 16) % 1024)) {
      const Bytes entry = Bytes(memory_).subspan(0x4200 + Word(0x4104), 16);
      CanMessage frame{.length = std::uint8_t(entry[4] >> 4),
                       .type = (entry[4] & 4) != 0,
                       .rtr = (entry[4] & 8) == 0};
      frame.id = LoadBig<std::uint32_t>(entry) >> (frame.type ? 3 : 21);
      std::copy_n(&entry[5], 8, frame.data);
      sent_.push_back(frame);
      waiting_.push_back({0, 0, 0, 0, 0xFF, entry[13]});
    }
    for (; !waiting_.empty() && (Word(0x4108) + 16) % 6656 != Word(0x410C); waiting_.pop_front()) {
      std::ranges::copy(waiting_.front(), &memory_[0x4600 + Word(0x4108)]);
      Set(0x4108, (Word(0x4108) + 16) % 6656);
      interrupt_.Set();
    }
  }

  std::uint32_t Word(std::size_t at) const { return LoadLittle<std::uint32_t>(memory_, at); }
  void Set(std::size_t at, std::uint32_t value) { StoreLittle<std::uint32_t>(memory_, at, value); }

  std::uint32_t address_ = 0;
  std::array<std::uint8_t, 0x8000> memory_{};
  std::deque<Entry> waiting_;
};

}  // namespace norvalib::test
