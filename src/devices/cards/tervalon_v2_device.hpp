#pragma once

#include "devices/cards/tervalon_device.hpp"
#include "devices/cards/tervalon_v2_card.hpp"

namespace norvalib {

/// The second generation of the Tervalon card, which the PLX library maps. Host and firmware take
/// turns through hardware semaphores. The card is held in reset while no net is open.
class cC167v2HW final : public TervalonDevice {
 public:
  cC167v2HW(DeviceContext& context, DeviceId index, const TervalonLimits& limits = {});
  ~cC167v2HW() override { EndThreads(); }

  Result MarkActivity() override;
  void ResetDeviceState() override { card_.HoldInReset(); }
  bool SetTxDelay(Channel channel, std::uint32_t delay) override;
  Result ExecuteInstruction(InstructionBlock& block) override;
  Result FlashDevice(const std::string& file) override;
  Result ReadEEPROM(std::uint32_t level, std::uint32_t address, MutableBytes data) override;
  Result WriteEEPROM(std::uint32_t level, std::uint32_t address, Bytes data) override;
  Result GetHWSerialNumber(SerialNumber& serial) override;
  Result EnableCanLevelHist(Channel channel, bool on) override;
  Result ApplyBridgeFilter(Channel channel) override;

 private:
  using OverflowCounts = std::array<std::uint32_t, tervalon::v2::kOverflowCounterWords.size()>;

  Opening OpenCard() override;
  Result RestartFirmware() override;
  void PrepareWorkers() override;
  bool LogsTransmitStart(Channel channel) const override { return channel == 0; }
  bool RequestChannelStart(Channel channel, std::int32_t baud) override;
  void AwaitInterrupt() override { card_.AwaitInterrupt(); }
  bool HasChannelStarted(Channel channel) override;
  bool RequestRing(Channel channel, Direction ring) override;
  void ReleaseRing(Channel channel, Direction ring) override;
  std::optional<CanMessage> TakeEntry(Channel channel,
                                      const tervalon::C167RingEntry& entry) override;
  std::optional<StatusCodes> PollStatus() override;
  CardWindow& Memory() override { return card_.Memory(); }

  bool HasAnyCardCheckedFirmware() const;
  Result AccessFirmwareRegister(InstructionBlock& block);
  std::uint32_t ReadControllerStatusV2(Channel channel);
  void ReportDeadFirmware();

  /// These run `action` under card_lock_ and the semaphores, if the firmware grants them at once.
  Result WithBlock(Channel channel, const std::function<void()>& action);
  bool WithBothBlocks(const std::function<void()>& action);

  tervalon::v2::Card card_;
  bool update_failed_ = false;
  std::atomic<bool> firmware_checked_{false};
  std::atomic<bool> firmware_dead_{false};

  // Under card_lock_.
  std::array<OverflowCounts, kCardChannels> last_overflows_{};
  std::optional<std::uint32_t> last_life_counter_;
};

}  // namespace norvalib
