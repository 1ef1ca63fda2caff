// Opening and closing a handle, and what it reads straight from the section.

#include "core/ifc.hpp"

#include "base/object_names.hpp"
#include "base/process_clock.hpp"
#include "base/wait.hpp"
#include "core/open_handles.hpp"

namespace norvalib {
namespace {

constexpr Millis kBusyLimit = 1s;
constexpr std::uint32_t kBaudNotSet = 0xFFFFFFFF;

/// The service runs in session 0, and must be told where the application's events are.
std::string AsSeenByService(const std::string& event_name) {
  const std::uint32_t session = event_name.empty() ? 0 : GetCallerSessionId();
  if (session == 0 || event_name.starts_with("Global\\")) return event_name;
  return Format("Session\\%u\\", session) + event_name;
}

bool HasStateCopy(std::uint32_t device_state) { return device_state == 8 || device_state == 9; }

std::uint16_t LowHalf(std::uint32_t word) { return static_cast<std::uint16_t>(word); }

}  // namespace

cIFC::cIFC(SectionView section, Slot slot, const OpenRequest& request, Result& result)
    : section_(std::move(section)),
      slot_(slot),
      data_(section_->OfSlot(slot)),
      net_(request.net),
      sender_(*section_, DeviceOf(net_)),
      rx_(*section_, slot) {
  PublishSettings(request);
  CommandBlock open{
      .CmdCode = CmdOpen, .CmdArg2 = request.open_flags, .CmdPortSelector = request.port_selector};
  result = Send(open);
  if (result != CanOk) return;

  // The port selector may have led to another net of the device.
  net_ = FirstNetOf(DeviceOf(net_)) + ChannelOf(open.CmdNet);
  if (request.mode & CanModeConnect) NetState().NetModeWord = request.mode;
  OpenObjects();
}

void cIFC::PublishSettings(const OpenRequest& request) {
  ResetSlot(*section_, slot_);  // The close of its last handle may never have been carried out.
  data_.HandleMode = request.mode;
  data_.HandleOpenFlags = request.open_flags;
  data_.RxTimeout = request.rx_timeout;
  data_.TxTimeout = request.tx_timeout;
  data_.HandleAppName.Store(request.application);
  data_.UserRxEventName.Store(AsSeenByService(request.rx_event));
  data_.UserErrEventName.Store(AsSeenByService(request.error_event));
}

void cIFC::OpenObjects() {
  tx_.emplace(*section_, net_, TxRuleFor(net_));
  tx_ack_event_ = NamedEvent::Open(TxAckEventName(slot_));
  rx_event_ = NamedEvent::Open(RxEventName(slot_));
  distribution_mutex_ = NamedMutex::Open(DistMutexName(net_));
}

// The close command also ends the handle's recording and its skipping.
bool cIFC::Close() {
  SharedWord& closes_in_progress = section_->DebugCounters[kClosesInProgress];
  ++closes_in_progress;
  section_->Handles.HandleValue[slot_] = 0;
  EndCallsUnderWay();
  const bool answered = Send({.CmdCode = CmdClose}) != CmdPending;
  --closes_in_progress;
  return answered;
}

void cIFC::EndCallsUnderWay() {
  HandleTable& handles = section_->Handles;
  closing_ = true;
  tx_ack_event_.Set();
  // Again and again, since one of several readers may reset the event before another has waited.
  const auto has_read_ended = [&] {
    rx_event_.Set();
    return !handles.HandleReadBusy[slot_];
  };
  WaitUntil(has_read_ended, kBusyLimit);
  WaitUntil([&] { return !handles.HandleWriteBusy[slot_]; }, kBusyLimit);

  const std::lock_guard lock(rx_mutex_);
  closed_ = true;
  handles.HandleReadBusy[slot_] = 0;
  handles.HandleWriteBusy[slot_] = 0;
}

Result cIFC::GetStatus(CanStatusBlock& status) {
  const DeviceInfo& device = section_->OfDevice(DeviceOf(net_));
  NetData& net = NetState();
  const Version version = GetDllVersion();
  const std::uint32_t state = device.DeviceState;

  std::ranges::transform(device.DeviceVersion, status.version, LowHalf);
  status.library_version = LowHalf(version.major << 8 | version.minor);
  std::ranges::fill(status.reserved, 0);
  status.device_state = static_cast<std::uint8_t>(state);
  status.controller_status = LowHalf(net.NetControllerStatus);
  status.handle_status =
      LowHalf(data_.HandleStatusWord.exchange(0) | (net.NetReady == 1 ? 0 : CanStatusNotReady));
  status.error_word = LowHalf(net.NetErrorWord);
  if (HasStateCopy(state)) status.state_copy = LowHalf(state);
  status.baud = net.NetBaudSet ? static_cast<std::uint32_t>(net.NetBaud) : kBaudNotSet;
  status.firmware_info = device.DeviceFirmwareInfo;
  net.NetErrorFlags = 0;
  return CanOk;
}

Result cIFC::GetCounterExtended(std::span<std::uint32_t, CanCounterWords> counters) const {
  const auto& shared = section_->OfDevice(DeviceOf(net_)).FrameCounters;
  std::copy(shared.begin(), shared.end(), counters.begin());
  counters[0] = static_cast<std::uint32_t>(GetHostTime() - section_->Handles.ServiceStartTime);
  return CanOk;
}

Result cIFC::ResetCounter() {
  ClearWords(section_->OfDevice(DeviceOf(net_)).FrameCounters);
  return CanOk;
}

Result cIFC::GetBusloadExtended(BusloadRecord& record) const {
  record = NetState().NetBusloadRecord.Load();
  return CanOk;
}

Result cIFC::GetBusloadFiltered(BusloadRecord& record) const {
  record = data_.HandleBusloadRecord.Load();
  return CanOk;
}

Result cIFC::GetDiffTimeLastFrame(std::int32_t& milliseconds) const {
  if (!NetState().NetBaudSet) return ErrNetNotInitialised;
  const std::uint32_t last = section_->InfoOfNet(net_).NetLastFrameTime;
  milliseconds =
      last == 0 ? -1 : static_cast<std::int32_t>(section_->Handles.MillisecondTick - last);
  return CanOk;
}

Result cIFC::GetBridgeFilters(std::uint32_t& count, BridgeEntry* entries) const {
  const auto& table = NetState().BridgeTable;
  const auto size = static_cast<std::uint32_t>(table.Size());
  if (count < size) return ErrBufferTooSmall;
  for (count = 0; count < size; ++count) entries[count] = table[count];
  return CanOk;
}

Result cIFC::SetOwner(Net net) {
  if (net != net_) return ErrNotOwnNet;
  NetState().NetOwnerSlot = static_cast<std::int32_t>(slot_);
  return CanOk;
}

Result cIFC::BufferOpen(Net selector, const std::u16string& path, std::uint32_t first_record,
                        CBinaryLog::Summary& summary) {
  const std::lock_guard lock(replay_mutex_);
  replay_selector_ = selector == CanReplayOwnNet ? net_ : selector;
  return replay_.OpenForReplay(path, first_record, summary);
}

Result cIFC::BufferRead(std::span<CanMessage> buffer, std::uint32_t& done) {
  const std::lock_guard lock(replay_mutex_);
  return replay_.ReadRecords(buffer, done, CFilter(data_), replay_selector_);
}

}  // namespace norvalib
