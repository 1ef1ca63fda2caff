#pragma once

#include "base/sync_timestamp.hpp"
#include "core/hwc.hpp"
#include "devices/usb/command_queue.hpp"
#include "devices/usb/flasher.hpp"
#include "devices/usb/transmit_credits.hpp"

namespace norvalib::usb {

struct DravusLimits {
  /// For the user to unplug a device whose update has failed, and again to plug it in.
  Millis replug = 120s;

  /// Added to the wait for each reply, in polls of a millisecond.
  std::uint32_t extra_reply_polls = 0;
};

/// What sets the two generations of hardware apart, as far as cDRAVUS is concerned.
struct Generation {
  std::uint8_t output16_endpoint, input16_endpoint;
  std::size_t records_per_transfer;
  std::size_t in_flight_limit;
  std::uint32_t time_units_per_tick;
  double tick_seconds, wrap_seconds;
  double volts_per_step;
};

/// The devices that one class serves.
struct Product {
  DeviceId first, last;
  Guid interface_class;
  std::uint16_t UsbVendorId, UsbProductId;
  std::array<std::uint8_t, kChannelCount> nets;  ///< 1 for each that applications may open.
};

/// The firmware that a device is to run.
struct Firmware {
  std::uint8_t identifier = 0;  ///< 0 accepts any.
  AreaFiles files;              ///< Below the installation folder.
};

/// A USB interface. It speaks one protocol over four pipes, each with a thread of its own; a fifth
/// thread brings it back after a failure, and a sixth closes it once nobody has used it for a
/// while.
///
/// Locks, in their order: ConfigLock, then `life_mutex_`. The restart thread never takes the first,
/// and the pipe threads take neither. The transmit thread holds `send_mutex_` under neither, and a
/// net's last close only tries it for a while. ShutdownDevice ends all six threads, and must
/// precede the destructor.
class cDRAVUS : public cHWC {
 public:
  Result OpenDriver() override;
  Result CheckHardware() override;
  Result ResetHardware() override;
  Result StartThreads() override { return Start(false); }
  Result MarkActivity() override;
  Result StopThreads() override;
  void CloseDriver() override;
  void ResetDeviceState() override { in_use_ = false; }
  Result ShutdownDevice() override;

  /// At a net's last close, under ConfigLock: once it returns, the transmit thread holds none of
  /// the net's frames, but for those in a write that the device has held for over a second.
  Result StopChannel(Channel channel) override;

  Result SetBaudrate(Channel channel, std::int32_t baud) override;
  Result GetBitTiming(std::int32_t baud) override;
  double GetUserBitTime(Channel channel) override;
  Result SetTxTimeout(Channel channel, std::uint32_t timeout) override;
  Result Flush(Channel channel, std::uint32_t deadline) override;
  Result ExecuteInstruction(InstructionBlock& block) override;
  Result ExecuteInstructionEx(Channel channel, InstructionBlock& block) override;
  Result FlashDevice(const std::string& file) override;
  Result ReadEEPROM(std::uint32_t level, std::uint32_t address, MutableBytes data) override;
  Result WriteEEPROM(std::uint32_t level, std::uint32_t address, Bytes data) override;
  Result GetCanLevel(std::uint32_t mode, Channel channel, std::uint32_t value,
                     CanLevel& level) override;
  Result EnableCanLevelHist(Channel channel, bool on) override;
  Result GetHWSerialNumber(SerialNumber& serial) override;
  Result BlinkLED(std::uint32_t first, std::uint32_t second, std::uint32_t third) override;

 protected:
  cDRAVUS(DeviceContext& context, DeviceId index, const Generation& generation,
          const Product& product, const DravusLimits& limits);

  // ---- What a class supplies. The first nine run under `life_mutex_`. ----

  /// Chooses the device that this object is to serve, and opens it with its pipes.
  virtual Result OpenUsbDriver() = 0;

  /// Opens the device that it has served before.
  virtual Result ReopenUsbDriver() = 0;

  virtual void CloseUsb();

  /// For the device that is open.
  virtual Firmware SelectFirmwareFiles() const = 0;

  /// CanOk, ErrFileOpen or ErrFirmwareUnsupported.
  virtual Result CheckFirmwareFiles(const AreaFiles& files) const;

  /// Takes whole paths.
  virtual FlashResult FlashFirmwareFiles(const AreaFiles& files, bool forced) = 0;

  virtual void EnterBootMode();
  virtual void LeaveBootMode() {}
  virtual void SendPostStartCommands() {}

  /// The instance ids of all that the family's driver serves.
  virtual std::vector<std::string> DriverDeviceList() const = 0;

  virtual bool NeedsIdleUsbReset() const { return true; }
  virtual bool CheckSpecialFirmware(const InstructionBlock& version) const {
    return ReportsSpecialFirmware(version);
  }
  virtual bool IsEepromAccessAllowed(std::uint32_t /*level*/) const { return true; }

  /// Empty for a bit rate that the device does not have.
  virtual std::optional<BitTiming> TimingFor(std::int32_t baud) const;
  /// False when the device has no controller left to give the channel.
  virtual bool HasControllerFor(Channel /*channel*/) const { return true; }
  virtual Result SendBitTiming(Channel channel, const BitTiming& timing) = 0;

  // The channel map. The pipe threads use the last two.
  virtual std::uint8_t GetChannelMapping(Channel channel) const { return channel; }
  virtual std::optional<Channel> UsbToLogicalChannel(UsbChannel usb) const { return usb; }
  virtual std::optional<UsbChannel> LogicalToUsbChannel(Channel channel) const {
    return channel < kUsbChannels ? std::optional(channel) : std::nullopt;
  }

  // A third channel that is no CAN channel.
  virtual Result SetChannel2Baudrate(std::int32_t /*baud*/) { return ErrGeneral; }
  virtual void HandleNonCanRecord(CanMessage /*message*/) {}

  /// False when the message is to be dropped.
  virtual bool BuildChannel2TxRecord(const CanMessage&, MutableRecord) { return false; }

  // ---- For the classes ----

  /// The number of this product's devices that are plugged in.
  std::size_t CountDevices() const;

  /// Blocks for up to two seconds until one is.
  bool AwaitPresence() const;

  /// Whether the service stops, or the restart thread has been asked to.
  bool Interrupted() const;

  bool BindPipes();
  void ClosePipes();

  /// The ordering value of the open device; 0 when it does not answer.
  std::uint8_t DravusOrderQuery() const;

  bool IsOnline() const { return NetOf(0).NetOnline || NetOf(1).NetOnline || NetOf(2).NetOnline; }

  /// Both are for another object's thread. They block until the watchdog has closed a device that
  /// runs without being used; the second has it do so without resetting the device.
  void ReleaseIfIdle(const cDRAVUS& caller);
  void AbandonIfIdle(const cDRAVUS& caller);

  /// The objects of this product that exist, this one too, in the order of their indexes.
  template <class Device>
  std::vector<Device*> Siblings() const {
    std::vector<Device*> siblings;
    for (DeviceId index = product_.first; index <= product_.last; ++index) {
      if (auto* device = dynamic_cast<Device*>(Context().DeviceTable[index])) {
        siblings.push_back(device);
      }
    }
    return siblings;
  }

  Result Send(InstructionBlock block) { return ExecuteInstruction(block); }

  /// Queues a command without waiting for its reply. False when the queue is full.
  bool Post(const DravusCommand& command);

  /// Blocks for the reply. Empty when the queue is full or the device does not answer.
  std::optional<DravusReply> Exchange(const DravusCommand& command, std::uint32_t polls);

  /// Sends the request, and gives its reply to the block.
  Result Perform(const Request& request, InstructionBlock& block);

  /// Queues the commands and starts the device with them.
  Result StartWithTiming(const TimingCommands& commands);

  /// After the device has been given a bit rate, which starts its timer again.
  virtual void RestartClocks();

  /// Whether the device's CAN timer stamps the channel's frames.
  virtual bool HasCanTime(Channel /*channel*/) const { return true; }

  const CFlashDRAVUS& Flasher() const { return flasher_; }

  const Product& product_;
  CUsbIo usb_;
  DravusCommandRing queue_;

  /// The channels that the device has been given a bit rate for.
  std::array<std::atomic<bool>, kChannelCount> baud_set_{};

  std::array<CSyncTimestamp, kUsbChannels> synchronisers_;
  std::atomic<bool> extends_time_;

 private:
  /// Keeps the transmit thread from writing.
  class TransmitHold {
   public:
    explicit TransmitHold(cDRAVUS& device);
    TransmitHold(const TransmitHold&) = delete;
    TransmitHold& operator=(const TransmitHold&) = delete;
    ~TransmitHold();

   private:
    cDRAVUS& device_;
  };

  /// A pipe, and how many of its transfers in a row have failed.
  struct PipeState {
    const char* name;
    CUsbIoPipe pipe;
    std::uint32_t errors = 0;
  };

  /// A frame whose echo the host makes once the device has taken it.
  struct HostEcho {
    CanMessage frame;
    Channel channel;
    bool stamped;  ///< With the host's time when it is delivered, not the frame's own.
  };

  /// A frame taken for a transfer, and whose it is.
  struct TakenFrame {
    CanMessage frame;
    Channel channel;
    TxTake take;
  };

  static constexpr std::size_t kMaxRecords = kMaxTransferSize / kRecordSize;

  /// The frames taken for it, and what is written of them: those whose nets are still open.
  struct Transfer {
    std::array<TakenFrame, kMaxRecords> taken;
    std::size_t taken_count = 0;
    std::optional<std::uint8_t> number;
    std::array<std::uint8_t, kMaxTransferSize> bytes;
    TransmitCredits::Counts frames{};
    std::size_t records = 0;
    std::array<HostEcho, kMaxRecords> echoes;
    std::size_t echo_count = 0;
  };

  /// How long a channel's credits have been in a doubt that no report of its own has settled.
  struct ChannelDoubt {
    std::optional<std::uint32_t> reports;
    Deadline deadline{kForever};
  };
  using DoubtWatch = std::array<ChannelDoubt, kChannelCount>;

  /// Since the device was last started.
  struct Counters {
    std::array<std::atomic<std::uint32_t>, kChannelCount> received{}, remote{};
    std::atomic<std::uint32_t> input16_packets{}, input64_transfers{};
  };

  // dravus.cpp
  CFlashDRAVUS::Owner FlasherOwner();
  void StopPipeThreads(std::initializer_list<std::pair<WorkerThread*, PipeState*>> threads);
  void StopCommandThreads();
  void TakeOffline();
  bool SendResetRequest(DravusResetRequest request) const;
  DravusResetRequest PreferredReset() const;
  void StartWatchdog();
  void RunWatchdog();
  void CloseIdleDevice(bool with_usb_reset);
  void AwaitIdleClose(const cDRAVUS& caller, Millis limit) const;
  void StartRestartThread();
  void RunRestartThread();
  void Restart();
  TransmitCredits::ChannelMap UsbChannelMap() const;
  /// The channels whose frames the device held.
  std::array<bool, kChannelCount> NoteFramesLost();

  // dravus_start.cpp
  Result Start(bool restore_bit_rates);
  Result BootApplication();
  Result OpenWithCommandThreads();
  Result JumpToApplication();
  Result UpdateFirmware(const AreaFiles& files);
  Result FlashWithSecondChance(const std::function<FlashResult()>& flash);
  bool AwaitReplug();
  bool ProbeDevice();
  std::uint32_t FlagFlashDravus() const;
  void SendStartCommands();
  Result StartFrameThreads();

  // dravus_transmit.cpp
  bool StartPipeThread(WorkerThread& thread, PipeState& pipe, void (cDRAVUS::*body)(),
                       const NamedEvent& wake = {});
  void Account(PipeState& pipe, UsbStatus status);
  void LogPipeError(const PipeState& pipe, UsbStatus status) const;
  bool WriteTransfer(PipeState& pipe, Bytes bytes, bool logged = true,
                     const std::function<Bytes()>& again = {});
  void RunOutput16();
  void RunOutput64();
  void WatchDoubt(DoubtWatch& watch);
  void AwaitTransmitWork();
  bool HasAnyTransmitMessages() const;
  std::optional<Channel> NextToPack(std::size_t position) const;
  void TransmitFrames();
  std::span<std::uint8_t> BytesOf(Transfer& transfer) const;
  bool WriteFrames(Transfer& transfer);
  void TakeFrame(Channel channel, Transfer& transfer);
  void Compose(Transfer& transfer, bool first);
  void PackFrame(const TakenFrame& taken, Transfer& transfer, bool first);
  std::optional<HostEcho> HostEchoOf(const CanMessage& frame, Channel channel,
                                     UsbChannel usb_channel) const;
  void DeliverHostEchoes(const Transfer& transfer);

  // dravus_receive.cpp
  template <class Handler>
  void ReadPipe(const WorkerThread& thread, PipeState& pipe, const ReadPool::Layout& layout,
                Handler handle);
  void RunInput16();
  void RunInput64();
  void FileReply(Record packet);
  void NoteStart();
  /// Those of which it is not known whether the device has sent them or dropped them at a start.
  void NoteFramesInDoubt(const TransmitCredits::Channels& channels);
  void HandleStatus(const DravusReplyStatus& status);
  void ReportStatusBits(Channel channel, std::uint8_t bits);
  void ReportLinkError(const PipeState& pipe);
  void HandleBusLevelSample(const DravusBusLevelSample& sample);
  void DeliverRecords(Bytes buffer, std::size_t length, SequenceCheck& sequence);
  CanMessage Stamped(CanMessage frame, UsbChannel usb_channel);

  // dravus_instructions.cpp
  std::optional<Result> AnswerOnHost(InstructionBlock& block);
  void AnswerCounters(InstructionBlock& block) const;
  void AnswerBusload(InstructionBlock& block) const;
  bool Await(const std::function<bool()>& answered, std::uint32_t polls) const;
  Result StartController(const Request& request, InstructionBlock& block);
  Result SwitchLevelSampling(const Request& request, bool on);
  Result PerformExtended(const Request& request, InstructionBlock& block);
  Result PerformKLine(const Request& request, InstructionBlock& block);

  // dravus_operations.cpp
  std::uint16_t TimingWordFor(std::uint32_t index) const;
  void SendBusloadBitrate(Channel channel, std::int32_t baud);
  bool MayAccessEeprom(std::uint32_t level, std::uint32_t address, std::size_t length) const;
  std::optional<DravusReply> ExchangePiece(const DravusCommand& command);
  std::optional<std::uint32_t> ReadSerialBytes();

  const Generation& generation_;
  const DravusLimits limits_;

  /// Held to open, start, stop, flash or close the device. It guards `usb_`.
  std::recursive_mutex life_mutex_;

  PipeState output16_{"Output16"}, input16_{"Input16"}, output64_{"Output64"}, input64_{"Input64"};
  CFlashDRAVUS flasher_;
  DravusReplyTable replies_;
  TransmitCredits credits_;
  Counters counters_;
  CHandleTimerOverflow timer_overflow_;

  // What the device has told of itself.
  std::atomic<std::uint8_t> firmware_identifier_ = 0;
  std::atomic<bool> special_firmware_ = false;
  std::atomic<std::uint32_t> serial_bytes_ = 0;  ///< 0 until they have been read.
  std::array<std::atomic<std::uint8_t>, kUsbChannels> status_bits_{};
  std::array<std::atomic<std::uint16_t>, 2> statistics_{};
  std::atomic<std::uint32_t> level_samples_ = 0;
  std::atomic<bool> device_gone_ = false;

  // What it is told again at each start.
  std::array<std::atomic<bool>, kUsbChannels> echo_options_{true, true};
  std::atomic<std::uint8_t> option_flags_ = kOptionFlags;

  // Between the transmit thread and those who wait for it.
  std::atomic<int> transmit_holds_ = 0;
  std::atomic<bool> transmitting_ = false;
  /// Held while the transmit thread has frames in hand, from their take until their write has
  /// ended, so that a net's last close can wait for it.
  std::mutex send_mutex_;
  std::array<std::atomic<bool>, kChannelCount> frames_in_hand_{};
  /// Frames of the channel that left its ring and never reached the bus; for its next Flush.
  std::array<std::atomic<bool>, kChannelCount> frames_lost_{};
  std::uint8_t transfer_number_ = 0;

  // For the watchdog.
  std::atomic<bool> in_use_ = false, activity_ = false, close_request_ = false;
  std::atomic<bool> shutting_down_ = false;

  const NamedEvent restart_event_, command_event_, receive_event_;
  const NamedEvent credit_event_ = NamedEvent::Unnamed(ResetMode::Manual);

  WorkerThread output16_thread_, input16_thread_, output64_thread_, input64_thread_;
  WorkerThread restart_thread_, watchdog_;
};

}  // namespace norvalib::usb
