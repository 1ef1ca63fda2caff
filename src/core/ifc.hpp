#pragma once

#include <mutex>
#include <optional>

#include "core/binary_log.hpp"
#include "core/command_channel.hpp"
#include "core/level_analysis.hpp"
#include "core/rx_ring.hpp"
#include "core/tx_ring.hpp"

namespace norvalib {

struct OpenRequest {
  Net net;
  std::uint32_t port_selector = 0;
  std::uint32_t open_flags = 0;
  std::uint32_t mode = 0;
  std::int32_t tx_timeout = 0;
  std::int32_t rx_timeout = 0;
  std::string application, rx_event, error_event;
};

/// The application's side of one open handle. It works on the shared section, or sends a command.
///
/// The traffic and status operations may be called from any thread at any time, even during or
/// after Close. For the commands the caller holds the open mutex; each blocks for the answer and
/// gives its result, or CmdPending.
class cIFC {
 public:
  /// Sends the open command, under the open mutex. Unless `result` is CanOk the object is useless.
  cIFC(SectionView section, Slot slot, const OpenRequest& request, Result& result);

  Slot GetSlot() const { return slot_; }
  Net GetNet() const { return net_; }
  HandleData& Data() const { return data_; }
  NetData& NetState() const { return section_->OfNet(net_); }
  bool IsClosed() const { return closed_; }

  /// Under the open mutex. Ends the calls that are under way, then sends the close command, and
  /// says whether that was answered.
  bool Close();

  // ---- Traffic. `done` is the number of frames dealt with, whatever the result. ----

  Result WriteMessages(Frames frames, std::uint32_t& done);
  Result WriteConfirmed(Frames frames, std::uint32_t& done);
  Result ReadMessages(std::span<CanMessage> buffer, std::uint32_t& done, bool wait);
  Result ClearBuffer();
  Result GetBufferStatus(std::uint32_t& percent, double& change);
  bool HasRxMessages() const { return rx_.Fill() != 0; }

  // ---- Status ----

  Result GetStatus(CanStatusBlock& status);
  Result GetCounterExtended(std::span<std::uint32_t, CanCounterWords> counters) const;
  Result ResetCounter();
  Result GetBusloadExtended(BusloadRecord& record) const;
  Result GetBusloadFiltered(BusloadRecord& record) const;
  Result GetDiffTimeLastFrame(std::int32_t& milliseconds) const;
  Result GetBridgeFilters(std::uint32_t& count, BridgeEntry* entries) const;
  Result SetOwner(Net net);

  // ---- Replay ----

  Result BufferOpen(Net selector, const std::u16string& path, std::uint32_t first_record,
                    CBinaryLog::Summary& summary);
  Result BufferRead(std::span<CanMessage> buffer, std::uint32_t& done);

  // ---- Commands ----

  Result SetBaudrate(std::int32_t baud, bool take_ownership);
  Result SetTxDelay(std::uint32_t delay);
  Result SetTxTimeout(std::uint32_t timeout);
  Result SetSkip(std::uint32_t count);

  /// `timeout` is in ms from `start_tick`, a SystemMilliseconds time, or negative for none.
  Result Flush(std::int32_t timeout, std::uint32_t start_tick);

  Result ExecuteInstruction(InstructionBlock& block);
  Result ExecuteInstruction2(InstructionBlock& block);
  Result ReadEeprom(std::uint32_t address, std::span<std::uint8_t> data);
  Result WriteEeprom(std::uint32_t address, std::span<const std::uint8_t> data);
  Result GetHWSerialNumber(std::uint32_t& high, std::uint32_t& low);
  Result BlinkLED(std::uint32_t first, std::uint32_t second, std::uint32_t third);
  Result GetCanLevel(std::uint32_t mode, std::uint32_t value, double& first, double& second);
  Result GetCanLevelHist(bool restart, LevelHistResult& levels);
  Result SetBridgeFilter(const BridgeEntry& entry);
  Result ClearBridgeFilter(const BridgeEntry& entry);

  Result BufferStart(const std::u16string& path, Net& first_net);
  Result BufferStop();
  Result BufferSetComment(const std::u16string& comment);
  Result BufferGetComment(std::u16string& comment);

  Result SetBaudrateLogging(std::uint32_t baud);
  Result GetBaudrateLogging(std::uint32_t& baud);
  Result SetWlanParameter(const st_wlanconf& settings);
  Result GetWlanParameter(st_wlanconf& settings);
  Result SetLiveTraceFilter(const st_wififilter& filter);
  Result GetLiveTraceFilter(st_wififilter& filter);
  Result GetLoggingInformation(st_wifilogging& information);
  Result SetLoggingConf(const st_wififilter& filter);
  Result StartLogging(std::string_view name);
  Result StopLogging();
  Result DeleteLogging(std::string_view name);
  Result ReplayLogging(std::string_view name);
  Result SetLoggingMarker();
  Result ReadEel();

 private:
  void PublishSettings(const OpenRequest& request);
  void OpenObjects();
  void EndCallsUnderWay();

  // ifc_commands.cpp
  Result Send(CommandBlock& command, CommandWait wait = {});
  Result Send(CommandBlock&& command, CommandWait wait = {}) { return Send(command, wait); }
  Result SendInstruction(CommandCode code, InstructionBlock& block);
  Result SendLogName(CommandCode code, std::string_view name);
  template <class Record>
  Result SendRecord(CommandCode code, const Record& record);
  template <class Record>
  Result AskForRecord(CommandCode code, Record& record);
  Result CheckBaudrate(std::int32_t baud);

  // ifc_traffic.cpp
  template <class Transmit>
  Result Write(Frames frames, std::uint32_t& done, Transmit transmit);
  std::optional<Result> MirrorToCoupledNet(Frames& frames, std::uint32_t& done, Millis limit,
                                           Result& shortfall);
  std::shared_ptr<const TxWriter> MirrorInto(Net target);
  Result PushTxMessages(const TxWriter& writer, Frames frames, std::uint32_t& done, Millis limit);
  Result AwaitAcknowledge(const Deadline& deadline) const;
  Result AwaitFrames(std::span<CanMessage> buffer, std::uint32_t& done);
  std::uint32_t PopRxMessages(std::span<CanMessage> buffer);
  void CountForDebugging(DebugCounter by_net, std::uint32_t amount) const;

  const SectionView section_;
  const Slot slot_;
  HandleData& data_;
  Net net_;
  CommandSender sender_;  ///< The port selector may change the net, never the device.

  std::atomic<bool> closing_{false};  ///< No call may start to wait.
  std::atomic<bool> closed_{false};   ///< The slot may be another handle's.

  std::optional<TxWriter> tx_;
  NamedEvent tx_ack_event_;
  std::mutex confirm_mutex_;  ///< The slot has room for one frame that awaits its echo.
  std::uint8_t confirm_ticket_ = 0;
  std::mutex mirror_mutex_;
  std::shared_ptr<const TxWriter> mirror_;

  std::mutex rx_mutex_;  ///< Makes one reader of all the application's threads.
  RxRingView rx_;
  NamedEvent rx_event_;
  NamedMutex distribution_mutex_;

  std::mutex replay_mutex_;
  CBinaryLog replay_;
  Net replay_selector_ = 0;

  // Under the open mutex.
  bool recording_ = false;
  std::uint32_t previous_fill_percent_ = 0;
  std::optional<LevelSnapshot> level_snapshot_;
};

}  // namespace norvalib
