#pragma once

#include "devices/cards/tervalon_device.hpp"
#include "devices/cards/tervalon_v1_card.hpp"

namespace norvalib {

/// The first generation of the Tervalon card, which a kernel driver maps. Host and firmware take
/// turns through one arbitration word. Only device 0 serves a card.
class cC167HW final : public TervalonDevice {
 public:
  cC167HW(DeviceContext& context, DeviceId index, const TervalonLimits& limits = {})
      : TervalonDevice(context, index, tervalon::v1::kLayout, limits), card_(context.hardware) {}
  ~cC167HW() override { EndThreads(); }

  void ResetDeviceState() override;
  bool SetTxDelay(Channel channel, std::uint32_t delay) override;
  Result ExecuteInstruction(InstructionBlock& block) override;

  /// The timer's ticks since the previous call.
  std::uint32_t GetDeviceTime() override;

 private:
  /// The firmware confirms a frame by its slot alone, so the host keeps the frames.
  struct EchoCopies {
    std::array<CanMessage, 256> frames{};
    std::uint8_t last_written = 0xFF, last_confirmed = 0xFF;
  };

  Opening OpenCard() override;
  Result RestartFirmware() override;
  bool RequestChannelStart(Channel channel, std::int32_t baud) override;
  void AwaitInterrupt() override;
  bool HasChannelStarted(Channel channel) override;
  bool RequestRing(Channel channel, Direction ring) override;
  void ReleaseRing(Channel channel, Direction ring) override;
  bool MayHaveReceived(Channel channel) override;
  bool MayTransmit(Channel channel) override;
  void OnTransmitted(Channel channel, const CanMessage& frame) override;
  std::optional<CanMessage> TakeEntry(Channel channel,
                                      const tervalon::C167RingEntry& entry) override;
  std::optional<StatusCodes> PollStatus() override;
  CardWindow& Memory() override { return card_.Window(); }

  bool CheckFirmware();
  Result SetChannelFlag(Channel channel, bool flag);

  /// Blocks until the firmware grants the bits, and runs `action` while it does. ErrGeneral when
  /// the time is up.
  Result WaitArbitration(std::uint32_t bits, Millis limit, const std::function<void()>& action);

  tervalon::v1::Card card_;
  bool firmware_checked_ = false;
  std::uint32_t firmware_version_ = 0;
  tervalon::v1::TervalonInfoBlock info_block_{};
  std::atomic<std::uint16_t> last_timer_{0};
  std::array<EchoCopies, kCardChannels> echoes_;  ///< Under card_lock_.
};

}  // namespace norvalib
