#pragma once

#include <numeric>

#include "platform/shared_library.hpp"
#include "sim/cards/plx_stand_in.hpp"
#include "sim/cards/simulated_card.hpp"
#include "sim/cards/simulated_tervalon_loader.hpp"

namespace norvalib::test {

/// The memory and the rings that both generations have.
class SimulatedTervalon : public SimulatedCard, protected CardWindow {
 public:
  using Entry = std::array<std::uint8_t, 16>;

  Net NetUnderTest() const override { return 0; }
  std::optional<Net> SiblingNet() const override { return 1; }

  /// While the bus is held the firmware takes nothing from the transmit rings.
  bool HoldBus(bool held) override {
    const std::lock_guard lock(mutex_);
    holds_bus_ = held;
    Serve();
    return true;
  }

  /// What a transmit ring takes: the host keeps two of its 64 entries free.
  std::size_t MostHeldByTheDevice() const override { return 62; }

  void InjectEntry(Channel channel, const Entry& entry) {
    const std::lock_guard lock(mutex_);
    waiting_[channel].push_back(entry);
    Serve();
  }

  /// These two count from the origin of the firmware's memory.
  std::uint32_t Peek(std::size_t at) {
    const std::lock_guard lock(mutex_);
    return Word(origin_ + at);
  }

  void Raise(std::size_t at, std::uint32_t bits) {
    EXPECT_TRUE(Eventually([&] {
      const std::lock_guard lock(mutex_);
      if (HostHasStatus()) return false;
      Set(origin_ + at, Word(origin_ + at) | bits);
      return true;
    }));
  }

  std::string flash;

  /// The card's clock, in 100 µs units. It stamps each entry that the firmware writes, and then
  /// moves on by kTick.
  std::atomic<std::uint16_t> device_time{0x1234};
  static constexpr std::uint16_t kTick = 0x0123;

  /// While this is set the firmware gives the host no turn.
  std::atomic<bool> denies{false};
  std::atomic<int> denied_ring_requests{0};

 protected:
  explicit SimulatedTervalon(std::size_t origin) : origin_(origin) {}

  virtual Entry EntryOf(const CanMessage& frame) const = 0;
  virtual Entry EchoOf(Entry sent) const = 0;
  virtual std::size_t TimeAt(const Entry& entry) const = 0;
  virtual bool HostHasStatus() const = 0;
  virtual bool OwnsRings(Channel channel) const = 0;
  virtual std::uint32_t OnRead(std::size_t at) = 0;
  virtual void OnWrite(std::size_t at, std::uint32_t value) = 0;

  static Entry Encode(const CanMessage& frame, bool direction_bit) {
    Entry entry{};
    StoreBig<std::uint32_t>(entry, 0, frame.id << (frame.type ? 3 : 21));
    entry[4] = std::uint8_t(frame.length << 4 | direction_bit << 3 | frame.type << 2 |
                            (frame.flags & CanFlagLost));
    std::ranges::copy(frame.data, &entry[5]);
    return entry;
  }

  void Serve() {
    for (const Channel channel : {0, 1}) {
      if (!OwnsRings(channel)) continue;
      Transmit(channel, origin_ + 0x2000 * channel);
      FillReceiveRing(waiting_[channel], origin_ + 0x2000 * channel);
    }
  }

  std::uint32_t Word(std::size_t at) const { return LoadLittle<std::uint32_t>(memory_, at); }
  void Set(std::size_t at, std::uint32_t value) { StoreLittle<std::uint32_t>(memory_, at, value); }

  std::array<std::uint8_t, 0x8020> memory_{};

 private:
  void Transmit(Channel channel, std::size_t base) {
    if (holds_bus_) return;
    for (std::uint32_t at; (at = Word(base + 0x104)) != Word(base + 0x100);) {
      Entry entry;
      std::copy_n(&memory_[base + 0x200 + at], 16, entry.begin());
      CanMessage frame{.length = std::uint8_t(entry[4] >> 4),
                       .type = (entry[4] & 4) != 0,
                       .rtr = (entry[4] & 8) == 0};
      frame.id = LoadBig<std::uint32_t>(entry) >> (frame.type ? 3 : 21);
      std::copy_n(&entry[5], 8, frame.data);
      sent_[channel].push_back(frame);
      waiting_[channel].push_back(Stamped(EchoOf(entry)));
      Set(base + 0x104, (at + 16) % 1024);
    }
  }

  Entry Stamped(Entry entry) {
    StoreLittle<std::uint16_t>(entry, TimeAt(entry), device_time.fetch_add(kTick));
    return entry;
  }

  void FillReceiveRing(std::deque<Entry>& waiting, std::size_t base) {
    for (; !waiting.empty() && (Word(base + 0x108) + 16) % 6656 != Word(base + 0x10C);
         waiting.pop_front()) {
      std::ranges::copy(waiting.front(), &memory_[base + 0x600 + Word(base + 0x108)]);
      Set(base + 0x108, (Word(base + 0x108) + 16) % 6656);
      interrupt_.Set();
    }
  }

  void Receive(Channel channel, const CanMessage& frame) override {
    waiting_[channel].push_back(Stamped(EntryOf(frame)));
    Serve();
  }

  std::uint16_t Read16(std::size_t at) override { return std::uint16_t(Read32(at)); }
  void Write16(std::size_t, std::uint16_t) override { ADD_FAILURE(); }

  std::uint32_t Read32(std::size_t at) override {
    const std::lock_guard lock(mutex_);
    return pulled ? ~0u : OnRead(at);
  }

  void Write32(std::size_t at, std::uint32_t value) override {
    const std::lock_guard lock(mutex_);
    if (pulled) return;
    // The firmware's words below its rings: the channels' blocks, their flags and start bits.
    settings_written += at >= origin_ && at < origin_ + 0x100;
    Set(at, value);
    OnWrite(at, value);
  }

  const std::size_t origin_;
  std::array<std::deque<Entry>, 2> waiting_;
  bool holds_bus_ = false;
};

/// Behind its single-card driver, with its boot monitor.
class SimulatedTervalonV1 final : public SimulatedTervalon {
 public:
  SimulatedTervalonV1() : SimulatedTervalon(0x4000) {}

  void Install(ServiceTest& test) override {
    address_ = AddWindow(test, this);
    AddDriver(test, behind_multi_card_driver ? "\\\\.\\C167M00" : "\\\\.\\C167D00");
  }

  /// Set before Install.
  bool behind_multi_card_driver = false;
  std::atomic<std::uint32_t> refused_control{0};
  std::atomic<std::size_t> card_info_size{12};

  bool confirms_downloader = true;
  std::string xram;
  std::string info_pages = std::string(58, ' ') + "01.20";
  std::uint32_t firmware_version = 0x180;

 private:
  // Each driver knows only its own controls: map the memory, register the event, and for the
  // multi-card driver tell about the card.
  Count Control(std::uint32_t code, Bytes input, MutableBytes output) override {
    const std::uint32_t family = behind_multi_card_driver ? 0xA0280000 : 0x9C400000;
    if ((code & 0xFFFF0000) != family || code == refused_control) return std::nullopt;
    switch (code & 0xFFFF) {
      case 0x2540:
        if (output.size() < 4) return std::nullopt;
        StoreLittle<std::uint32_t>(output, 0, address_);
        return 4;
      case 0x2548: return Registers(input) ? Count(0) : std::nullopt;
      case 0x254C:
        if (!behind_multi_card_driver || output.size() < card_info_size) return std::nullopt;
        return card_info_size;
      default: ADD_FAILURE() << std::hex << code; return std::nullopt;
    }
  }

  /// The event, a word of the driver's own, and the parameter of the service or of the flasher.
  static bool Registers(Bytes input) {
    if (input.size() != 16 || LoadLittle<std::uint32_t>(input, 12) != 0) return false;
    const std::uint32_t parameter = LoadLittle<std::uint32_t>(input, 8);
    return LoadLittle<std::uint32_t>(input, 0) != 0 &&
           (parameter == 5000 || parameter == 50'000'000);
  }

  Entry EntryOf(const CanMessage& frame) const override { return Encode(frame, frame.rtr); }
  Entry EchoOf(Entry sent) const override { return {0, 0, 0, 0, 0xFF, sent[13]}; }
  std::size_t TimeAt(const Entry& entry) const override { return entry[4] == 0xFF ? 6 : 14; }
  bool HostHasStatus() const override { return Word(0x4C0) & 1; }
  bool OwnsRings(Channel channel) const override { return !(Word(0x4C0) & 0x100 << 8 * channel); }

  std::uint32_t OnRead(std::size_t at) override {
    if (at != 0x4F8 || Word(0x4E8) != 0x31) return Word(at);
    return (Word(0x4108) != Word(0x410C)) << 14 | (Word(0x6108) != Word(0x610C)) << 15;
  }

  void OnWrite(std::size_t at, std::uint32_t value) override {
    if (at == 0x4E8) Command(value);
    if ((at == 0x4010 || at == 0x4060) && (value & 1)) {
      bit_rate_ = 1'000'000 / ((value >> 16 & 0x3F) + 1);
      Set(at, (value & ~1u) | 0x400);
    }
    if (at == 0x4C0 && denies) {
      denied_ring_requests += (value & 0x100) != 0;
      Set(at, 0);
    }
    if (at == 0x4C0 && Word(0x4E8) == 0x31) Serve();
  }

  void Command(std::uint32_t command) {
    if (command == 2) xram.assign(&memory_[0x6000], &memory_[0x6A00]);
    // A block that the monitor does not take is never confirmed.
    if (command == 0x81 && !ProgramBlock()) return;
    if (command != 2 || confirms_downloader) Set(0x4F8, command);
    if (command == 0x40) std::ranges::copy(info_pages, &memory_[0x4100]);
    if (command == 0x91) flash.assign(0x10000, '\0');
    if (command != 0x31) return;
    std::fill(&memory_[0x4000], &memory_[0x8000], 0);
    std::iota(&memory_[0x6000], &memory_[0x6100], 0);
    Set(0x4000, firmware_version);
    memory_[0x40F0] = 'R';
  }

  /// The descriptor says: one block, from its start to the start of the next one.
  bool ProgramBlock() {
    const std::uint32_t start = Word(0x4004);
    if (flash.size() != 0x10000 || Word(0x4000) != 1 || start % 0x2000 != 0 || start >= 0x10000 ||
        Word(0x4008) != start + 0x2000) {
      return false;
    }
    std::copy_n(&memory_[0x6000], 0x2000, &flash[start]);
    return true;
  }

  std::uint32_t address_ = 0;
};

/// Behind the stand-in for the PLX library, with its loader and its EEPROM.
class SimulatedTervalonV2 final : public SimulatedTervalon {
 public:
  SimulatedTervalonV2() : SimulatedTervalon(0) {
    interrupt_ = NamedEvent::Unnamed(ResetMode::Auto);
  }
  ~SimulatedTervalonV2() override { Insert(nullptr); }

  void Install(ServiceTest& test) override {
    slot_.bars[0] = AddWindow(test, &registers_);
    slot_.bars[2] = AddWindow(test, this);
    slot_.card = &interrupt_;
    slot_.await_interrupt = [](void* event, std::uint64_t limit) {
      static_cast<NamedEvent*>(event)->Wait(Millis(limit));
    };
    Insert(&slot_);
    // The installation knows the loader's key.
    test.SetSetting("TervalonKeyMix", SimulatedTervalonLoader::kKeyMix);
    test.SetSetting("TervalonKeyRotation", SimulatedTervalonLoader::kKeyRotation);
  }

  PlxSlot& Slot() { return slot_; }

  std::uint32_t Register(std::size_t at) {
    const std::lock_guard lock(mutex_);
    return registers_.words.at(at / 4);
  }

  /// Every value that the bus region descriptor was given, in order.
  std::vector<std::uint32_t> BusTimings() {
    const std::lock_guard lock(mutex_);
    return bus_timings_;
  }

  bool HeldInReset() {
    const std::lock_guard lock(mutex_);
    return held_;
  }

  /// Where the segments of finished downloads began, in order.
  std::vector<std::uint32_t> segment_starts;

  std::atomic<bool> alive{true};
  std::atomic<bool> refuses_segment_end{false}, ignores_segment_end{false};
  std::atomic<std::uint32_t> request_offset_word{0x00020000};  ///< 0x0200, big-endian.
  std::uint32_t reply_offset_word = 0x00700000;                ///< 0x7000, big-endian.
  std::uint32_t reply_length = 4;
  std::atomic<int> loader_requests{0};
  std::uint32_t application_version = 0, revision = 0, fpga_version = 0;
  std::array<std::uint8_t, 0x800> eeprom{};

 private:
  // The bus region descriptor of the bridge's local space, as the card's loader and firmware
  // need it.
  static constexpr std::uint32_t kRunning = 0x00A15080, kDownload = 0x01800000;
  static constexpr std::uint32_t kSoftwareReset = 0x40000000;

  struct Registers final : CardWindow {
    explicit Registers(SimulatedTervalonV2& owner) : card(owner) {}
    std::uint16_t Read16(std::size_t) override {
      ADD_FAILURE();
      return 0xFFFF;
    }
    std::uint32_t Read32(std::size_t at) override { return card.Register(at); }
    void Write16(std::size_t, std::uint16_t) override { ADD_FAILURE(); }
    void Write32(std::size_t at, std::uint32_t value) override { card.SetRegister(at, value); }
    SimulatedTervalonV2& card;
    std::array<std::uint32_t, 0x54 / 4> words{};
  };

  /// The card stays in reset for as long as the bridge's software reset is set.
  void SetRegister(std::size_t at, std::uint32_t value) {
    const std::lock_guard lock(mutex_);
    registers_.words.at(at / 4) = value;
    if (at == 0x28) bus_timings_.push_back(value);
    if (at != 0x50) return;
    if (value & kSoftwareReset) {
      held_ = true;
      running_ = false;
    } else if (std::exchange(held_, false)) {
      Boot();
    }
  }

  void Insert(PlxSlot* slot) const {
    library_.Find<std::uint32_t(PlxSlot*)>("PlxStandIn_Insert")(slot);
  }

  void Boot() {
    running_ = false;
    std::fill(memory_.begin(), memory_.begin() + 0x8000, 0);
    Set(0x000, application_version);
    Set(0x004, revision << 16);
    Set(0x008, 1);
    Set(0x00C, fpga_version << 16);
    Set(0x100, request_offset_word);
    Set(0x108, 0x02000000);
    Set(0x110, reply_offset_word);
  }

  Count Control(std::uint32_t, Bytes, MutableBytes) override { return std::nullopt; }
  Entry EntryOf(const CanMessage& frame) const override { return Encode(frame, !frame.rtr); }

  Entry EchoOf(Entry sent) const override {
    sent[4] = (sent[4] & ~1) | 2;
    return sent;
  }

  std::size_t TimeAt(const Entry&) const override { return 13; }

  bool HostHasStatus() const override { return Word(0x8000) == 0; }

  bool OwnsRings(Channel channel) const override {
    return Runs() && Word(0x8004 + 12 * channel) != 0 && Word(0x8008 + 12 * channel) != 0;
  }

  std::uint32_t OnRead(std::size_t at) override {
    if (at == 0x5100 && Runs() && alive) Set(at, Word(at) + 1);
    return Word(at);
  }

  void OnWrite(std::size_t at, std::uint32_t value) override {
    if (at >= 0x8000 && denies) {
      denied_ring_requests += at == 0x8008 && value == 0;
      Set(at, ~0u);
    }
    if (at >= 0x8000) Serve();
    if (at == 0x14) bit_rate_ = value == 0x09BA0107 ? 500'000 : value == 0x18B90104 ? 250'000 : 0;
    if (Runs() && at == 0x6000 && value == 64) ServeEeprom();
    if (!running_ && !held_ && at == 0x108 && value == 0x01000000) ServeLoader();
    if (!running_ && !held_ && at == 0x10C && value == 0x31) {
      std::fill(&memory_[0x100], &memory_[0x120], 0);
      Set(0x6000, 16);
      running_ = true;
    }
  }

  void ServeEeprom() {
    for (std::uint32_t i = 0; i < Word(0x600C); ++i) {
      std::uint8_t &cell = eeprom.at(Word(0x6008) + i), &window = memory_[0x6010 + (i ^ 3)];
      Word(0x6004) == 1 ? window = cell : cell = window;
    }
    Set(0x6000, 16);
  }

  bool Runs() const { return running_ && registers_.words[0x28 / 4] == kRunning; }

  /// The loader takes requests only while the bridge is timed for a download.
  void ServeLoader() {
    ++loader_requests;
    const std::size_t request = LoadBig<std::uint32_t>(memory_, 0x100) & 0x7FFF;
    const std::size_t reply = LoadBig<std::uint32_t>(memory_, 0x110) & 0x7FFF;
    const std::uint32_t header = Word(request), length = Word(request + 4);
    const bool fits =
        request + 8 <= 0x8000 && length <= 0x8000 - 8 - request && reply + 12 <= 0x8000;
    const bool taken =
        fits && registers_.words[0x28 / 4] == kDownload &&
        !(header == 0x20032010 && refuses_segment_end) &&
        loader_.Take(header, std::span(memory_).subspan(request + 8, length / 4 * 4));
    for (const auto& segment : std::exchange(loader_.programmed, {})) {
      flash += segment.data;
      segment_starts.push_back(segment.start);
    }
    Set(0x108, 0x02000000);
    if (!fits || (header == 0x20032010 && ignores_segment_end)) return;
    Set(reply, taken ? 0x60000000 : 0x80000000);
    Set(reply + 4, reply_length);
    Set(reply + 8, SimulatedTervalonLoader::kSeed);
    Set(0x118, 0x01000000);
  }

  const SharedLibrary library_ = SharedLibrary::Load("PlxApi631.dll");
  PlxSlot slot_;
  Registers registers_{*this};
  SimulatedTervalonLoader loader_;
  std::vector<std::uint32_t> bus_timings_;
  bool running_ = false, held_ = false;
};

}  // namespace norvalib::test
