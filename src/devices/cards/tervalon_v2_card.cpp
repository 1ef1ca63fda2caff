#include "devices/cards/tervalon_v2_card.hpp"

#include "base/wait.hpp"

namespace norvalib::tervalon::v2 {
namespace {

using enum TervalonV2Semaphore;

constexpr std::size_t kRegistersBar = 0;
constexpr std::size_t kMemoryBar = 2;

// The bridge's registers.
constexpr std::size_t kBusDescriptorRegister = 0x28;
constexpr std::size_t kInterruptRegister = 0x4C;
constexpr std::size_t kControlRegister = 0x50;
constexpr std::size_t kRegistersSize = 0x54;
constexpr std::uint32_t kLocalInterruptEnable = 0x00000001;
constexpr std::uint32_t kSoftwareReset = 0x40000000;

constexpr std::uint32_t kSemaphoreHeld = 0;
constexpr std::uint32_t kSemaphoreReleased = 0xFFFFFFFF;

constexpr Millis kReadyLimit = 2s;
constexpr std::uint32_t kStartRequests = 500;
constexpr Millis kStartLimit = 500ms;
constexpr Millis kInterruptLimit = 100ms;

constexpr std::size_t WordOf(TervalonV2Semaphore semaphore) {
  return kPlainMemorySize + static_cast<std::size_t>(semaphore);
}

}  // namespace

Result Card::OpenPlxDevice(std::uint32_t index) {
  if (const Result result = bridge_.DetectTervalonV2Card(index); result != CanOk) return result;
  const auto bars = bridge_.MapBars();
  const auto open = [&](std::size_t bar, std::size_t size) {
    return bars[bar].size >= size ? machine_.OpenWindow(bars[bar].address, size) : nullptr;
  };
  registers_ = open(kRegistersBar, kRegistersSize);
  memory_ = open(kMemoryBar, kMemorySize);
  if (!registers_ || !memory_) return ErrDriverWindow;

  SetBusTiming(BusTiming::Idle);
  ReleaseChannelSemaphores();
  return bridge_.RegisterCardNotification() ? CanOk : ErrDriverEventRegister;
}

void Card::SetBusTiming(BusTiming timing) const {
  registers_->Write32(kBusDescriptorRegister, static_cast<std::uint32_t>(timing));
}

void Card::HoldInReset() {
  firmware_started_ = false;
  SetBits(*registers_, kControlRegister, kSoftwareReset);
}

void Card::ResetCardV2() {
  memory_->Write32(kReadyWord, 0);
  HoldInReset();
  Pause(1ms);
  // It is not known whether the card needs the other bits set as well, so they are.
  registers_->Read32(kControlRegister);
  registers_->Write32(kControlRegister, ~kSoftwareReset);
  Pause(1ms);
  WaitUntil([&] { return memory_->Read32(kReadyWord) != 0; }, kReadyLimit);
  SetBusTiming(BusTiming::Running);
  Pause(1ms);
  bridge_.EnableInterrupts(plx::kLocalToPciInterrupt1);
}

void Card::StartApplication() {
  ResetCardV2();
  const auto request = [&] {
    memory_->Write32(kLoaderControlWord, kStartApplication);
    Pause(10ms);
  };
  const bool requested = Spin(kStartRequests, [&] { return Holding(MailboxControl, request); });
  Pause(500ms);
  firmware_started_ = requested && WaitUntil([&] { return HasLeftLoader(); }, kStartLimit);
  Pause(10ms);
  SetBits(*registers_, kInterruptRegister, kLocalInterruptEnable);
  memory_->Read32(kInterruptAcknowledgeWord);
}

bool Card::HasLeftLoader() const {
  bool left = false;
  Holding(MailboxControl, [&] {
    left = memory_->Read32(kLoaderControlWord) == 0 &&
           memory_->Read32(kLoaderStatusWord) != kStartApplication;
  });
  return left;
}

bool Card::AcquireSemaphore(TervalonV2Semaphore semaphore, std::uint32_t reads) const {
  memory_->Write32(WordOf(semaphore), kSemaphoreHeld);
  if (Spin(1 + reads, [&] { return memory_->Read32(WordOf(semaphore)) == kSemaphoreHeld; })) {
    return true;
  }
  ReleaseSemaphore(semaphore);
  return false;
}

void Card::ReleaseSemaphore(TervalonV2Semaphore semaphore) const {
  memory_->Write32(WordOf(semaphore), kSemaphoreReleased);
}

void Card::ReleaseChannelSemaphores() const {
  for (const auto semaphore : {FirstBlock, FirstReceiveRing, FirstTransmitRing, SecondBlock,
                               SecondReceiveRing, SecondTransmitRing}) {
    ReleaseSemaphore(semaphore);
  }
}

void Card::AwaitInterrupt() {
  constexpr std::uint8_t kSources = plx::kPciMainInterrupt | plx::kLocalToPciInterrupt1;
  bridge_.EnableInterrupts(kSources);
  // A library that has lost its card fails at once, and the caller must not spin on that.
  if (const Deadline soon(1ms); !bridge_.AwaitNotification(kInterruptLimit) && !soon.Passed()) {
    SleepFor(1ms);
  }
  memory_->Read32(kInterruptAcknowledgeWord);
  bridge_.EnableInterrupts(kSources);
}

}  // namespace norvalib::tervalon::v2
