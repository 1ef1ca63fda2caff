#pragma once

#include "base/sync_timestamp.hpp"
#include "core/hwc.hpp"
#include "devices/cards/tolva_link.hpp"

namespace norvalib {

/// The two-channel PCMCIA card. It has no interrupt, and is polled while it runs.
class cTOLVA final : public cHWC {
 public:
  /// A wait for the card's answer ends after a number of reads or, since those may take minutes,
  /// after `answer_limit`. The default has a command fail before its sender gives up.
  cTOLVA(DeviceContext& context, DeviceId index, Millis answer_limit = 4s)
      : cHWC(context, index, DeviceType::Tolva), answer_limit_(answer_limit) {}

  Result OpenDriver() override;
  Result CheckHardware() override;
  Result ResetHardware() override;
  Result StartThreads() override;
  Result StopThreads() override;
  Result SetBaudrate(Channel channel, std::int32_t baud) override;
  Result GetBitTiming(std::int32_t baud) override;
  bool SetTxDelay(Channel channel, std::uint32_t delay) override;

  /// Once it returns, nothing that the net's handles wrote is given to the card any more.
  Result StopChannel(Channel channel) override;

  /// Any instruction but the register read gives 1 when it was carried out, and 0 when not.
  Result ExecuteInstruction(InstructionBlock& block) override;

 private:
  /// What is left of a wait for answers.
  struct Budget {
    Deadline deadline;
    std::uint32_t reads = 20'000;
  };

  enum class Setup {
    Done,
    Untaken,  ///< The card has not taken its first block.
    Failed,
  };

  bool IsOpened();

  // These need card_lock_.
  Setup ConfigureChannel(const tolva::ChannelSetup& setup);
  std::optional<tolva::TolvaBlock> AwaitAnswer(Budget& budget);
  void HandleBlock(const tolva::TolvaBlock& block);
  void DeliverFrame(tolva::ReceivedFrame received);

  /// A frame taken for a channel, which stays in hand while the card does not take it.
  struct Held {
    std::optional<CanMessage> frame;
    TxTake take;
  };

  void TransmitThread();
  bool TransmitNext(Channel channel, Held& held);
  bool OfferHeld(const Held& held, Channel channel);
  bool Send(const tolva::TolvaBlock& block);
  void ReceiveThread();
  bool ReceiveOne();

  const Millis answer_limit_;
  CSyncTimestamp synchroniser_{0.001, 524.288, false};
  std::atomic<std::uint32_t> transmit_delay_{0};  ///< In ms, for both channels.

  /// Held for every access to the card, and guards the members below.
  std::mutex card_lock_;
  std::unique_ptr<tolva::Link> link_;  ///< Null while the card is not opened.
  std::array<bool, kCardChannels> configured_{};
  std::array<std::uint8_t, 16> registers_{};

  WorkerThread transmit_thread_;
  WorkerThread receive_thread_;
};

}  // namespace norvalib
