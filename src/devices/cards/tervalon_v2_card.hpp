#pragma once

#include "devices/cards/plx_bridge.hpp"
#include "devices/cards/tervalon_v2_protocol.hpp"

namespace norvalib::tervalon::v2 {

/// How the bridge times its accesses to the card's memory.
enum class BusTiming : std::uint32_t {
  Idle = 0x00800000,
  Running = 0x00A15080,
  Download = 0x01800000,
};

/// A card behind its PLX bridge: resets, semaphores and the interrupt.
class Card {
 public:
  static constexpr std::uint32_t kSemaphoreReads = 200;

  explicit Card(Hardware& machine) : machine_(machine) {}

  /// Closes what was open. A code of DetectTervalonV2Card, ErrDriverWindow, ErrDriverEventRegister.
  Result OpenPlxDevice(std::uint32_t index);

  // The rest needs the open card.

  CardWindow& Memory() const { return *memory_; }
  std::uint32_t UpperHalf(std::size_t word) const { return memory_->Read32(word) >> 16; }
  void SetBusTiming(BusTiming timing) const;
  void Pause(Millis duration) const { machine_.Pause(duration); }

  /// Restarts the card into its loader, and blocks for up to 2 s until it is ready.
  void ResetCardV2();

  /// Resets the card and blocks until its application firmware runs, or has failed to.
  void StartApplication();
  void HoldInReset();
  bool FirmwareStarted() const { return firmware_started_; }

  /// Spins for at most `reads` more reads. A request that fails is taken back.
  bool AcquireSemaphore(TervalonV2Semaphore semaphore, std::uint32_t reads = kSemaphoreReads) const;
  void ReleaseSemaphore(TervalonV2Semaphore semaphore) const;

  /// All but that of the memory window.
  void ReleaseChannelSemaphores() const;

  /// Runs `action` while the semaphore is held. False when it was not obtained.
  template <class Action>
  bool Holding(TervalonV2Semaphore semaphore, Action action,
               std::uint32_t reads = kSemaphoreReads) const {
    if (!AcquireSemaphore(semaphore, reads)) return false;
    action();
    ReleaseSemaphore(semaphore);
    return true;
  }

  /// Blocks for the card's interrupt, for at most 100 ms.
  void AwaitInterrupt();

 private:
  bool HasLeftLoader() const;

  Hardware& machine_;
  plx::Bridge bridge_;
  std::unique_ptr<CardWindow> registers_, memory_;
  bool firmware_started_ = false;
};

}  // namespace norvalib::tervalon::v2
