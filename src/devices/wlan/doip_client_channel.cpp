// The thread that runs the reliable channel, and the CAN traffic on it.

#include <utility>

#include "devices/wlan/client_state.hpp"

using namespace norvalib;
using namespace norvalib::wlan;

namespace {

constexpr std::uint32_t kTurnMs = 10;

/// After this long without a frame of the host's, it repeats the last or sends a keep-alive.
constexpr Millis kIdleTime = 11ms;

Bytes PayloadOf(const std::uint8_t* frame, std::uint32_t length) {
  const auto decoded = DecodeInnerFrame({frame, length});
  return decoded ? decoded->payload : Bytes();
}

void SendAndNoteTime(ClientState& state, Bytes frame) {
  state.link.SendDiagnostic(frame, true);
  state.idle_at = Deadline(kIdleTime);
}

void TakeReport(ClientState& state, Bytes payload) {
  const auto report = DecodeDeviceReport(payload);
  if (!report) return;
  state.queues.SetFillLevel(report->fill_level);
  if (payload.front() == InnerCmdCanRx &&
      state.device_status.exchange(report->status) != report->status) {
    state.status |= DoipDeviceStatusChanged;
  }
}

}  // namespace

void CDoIPClient::WriteBuffer(const __SELVARA_CAN* record) { state_->queues.AddTransmit(*record); }

bool CDoIPClient::IsTxBufferOk() { return state_->queues.AcceptsMore(); }

bool CDoIPClient::InitiateTransmit() {
  const std::lock_guard lock(state_->communication_lock);
  if (IsConnected()) SendDataFrame(0);
  return true;
}

bool CDoIPClient::ReadBuffer(__SELVARA_CAN* record) {
  return state_->queues.TakeReceived(CanQueues::Source::Bus, *record);
}

bool CDoIPClient::ReadLogBuffer(__SELVARA_CAN* record) {
  return state_->queues.TakeReceived(CanQueues::Source::Log, *record);
}

void* CDoIPClient::ReceiveHandle() { return state_->queues.Arrived().NativeHandle(); }

void CDoIPClient::GetStatus(std::uint32_t& status) {
  status = state_->status.fetch_and(DoipLinkLost);
}

std::uint32_t CDoIPClient::th_DoipCommunication(void* client) {
  static_cast<CDoIPClient*>(client)->fn_DoipCommunication();
  return 0;
}

void CDoIPClient::fn_DoipCommunication() {
  ReceiveBuffer message;
  for (std::uint32_t last_turn = SystemMilliseconds(); IsConnected();) {
    std::uint32_t length = message.size();
    const std::uint32_t received = RecvDiagnosticResponse(message.data(), length, kTurnMs);

    const std::lock_guard lock(state_->communication_lock);
    const std::uint32_t now = SystemMilliseconds();
    state_->channel.PassTime(Millis(now - std::exchange(last_turn, now)));
    if (received == DoipMessage) {
      HandleMessage(message.data(), length);
    } else if (received == DoipNegativeAck) {
      HandleLostRouting();
    } else if (state_->link_lost_at.Passed()) {
      state_->status |= DoipLinkLost;
    }

    // The wait for an announced frame may have run out.
    while (HandleMessageList()) {
    }
    SendWhatIsDue();
  }
}

void CDoIPClient::HandleMessage(const std::uint8_t* message, std::uint32_t length) {
  state_->link_lost_at = Deadline(state_->setup.limits.silence);
  state_->status &= ~DoipLinkLost;
  const auto frame = InnerFrameOf({message, length});
  if (!frame) return;
  if (!IsFrameInOrder(frame->data(), frame->size())) {
    return HandleFrameOutOfOrder(frame->data(), frame->size());
  }
  HandleReceivedFrame(frame->data(), frame->size());
  while (HandleMessageList()) {
  }
  if (state_->channel.HasGap()) RequestRetransmit();
}

void CDoIPClient::HandleLostRouting() {
  const bool reconnected = ReconnectToDevice(kReconnectMs);
  state_->channel.Restart();
  const std::lock_guard lock(state_->start_lock);
  if (!reconnected || state_->started_by.empty()) return;
  // The device starts afresh. A full buffer that it once reported would hold the frames back.
  state_->queues.ResetFlowControl();
  state_->mailboxes.PostUnawaited(InnerCmdInit, state_->started_by);
  state_->status |= DoipReconnected;
}

bool CDoIPClient::IsFrameInOrder(const std::uint8_t* frame, std::uint32_t length) {
  const auto decoded = DecodeInnerFrame({frame, length});
  return decoded && state_->channel.IsInOrder(*decoded);
}

void CDoIPClient::HandleReceivedFrame(const std::uint8_t* frame, std::uint32_t length) {
  ReliableChannel& channel = state_->channel;
  channel.Advance();
  const Bytes payload = PayloadOf(frame, length);
  if (payload.empty()) return;

  switch (payload.front()) {
    case InnerCmdCanRx:
      TakeReport(*state_, payload);
      HandleCANReceiveFrame(frame, length);
      return;
    case InnerCmdCanTxAck:
      TakeReport(*state_, payload);
      channel.EndWait();
      return;
    case InnerCmdLogData:
      HandleLogReceiveFrame(frame, length);
      // The later frames of a replay answer nothing: what was sent meanwhile may have been lost.
      if (!channel.AwaitsAnswerTo(InnerCmdReplayLogging)) return;
      break;
    default: break;
  }
  if (state_->mailboxes.Deliver(payload) || payload.front() == InnerCmdReservedAnswer) {
    channel.EndWait();
  }
}

void CDoIPClient::HandleFrameOutOfOrder(const std::uint8_t* frame, std::uint32_t length) {
  if (state_->channel.Store({frame, length})) RequestRetransmit();
}

bool CDoIPClient::HandleMessageList() {
  const auto frame = state_->channel.TakeStored();
  if (state_->channel.TakeLoss()) {
    state_->queues.MarkLoss();
    state_->status |= DoipFrameLost;
  }
  if (frame) HandleReceivedFrame(frame->data(), frame->size());
  return frame.has_value();
}

void CDoIPClient::HandleCANReceiveFrame(const std::uint8_t* frame, std::uint32_t length) {
  state_->queues.AddReceived(CanQueues::Source::Bus, ReceivedRecords(PayloadOf(frame, length)));
}

void CDoIPClient::HandleLogReceiveFrame(const std::uint8_t* frame, std::uint32_t length) {
  state_->queues.AddReceived(CanQueues::Source::Log, LoggedRecords(PayloadOf(frame, length)));
}

void CDoIPClient::SendWhatIsDue() {
  const ReliableChannel& channel = state_->channel;
  if (SendDataFrame(0) || !state_->idle_at.Passed()) return;
  if (channel.HasGap()) {
    RequestRetransmit();
    // The frame that is only announced may be the answer to one that the device never got.
    if (!channel.HasProvenGap()) SendDataFrame(1);
  } else if (!SendDataFrame(1)) {
    SendAndNoteTime(*state_, channel.KeepAlive());
  }
}

void CDoIPClient::RequestRetransmit() {
  state_->link.SendDiagnostic(state_->channel.RetransmitRequest(), true);
}

bool CDoIPClient::SendDataFrame(int resend) {
  std::array<std::uint8_t, kMaxSentFrame> frame;
  std::uint32_t length = 0;
  if (!GetTransmitMessage(frame.data(), length, resend)) return false;
  SendAndNoteTime(*state_, {frame.data(), length});
  return true;
}

bool CDoIPClient::GetTransmitMessage(std::uint8_t* buffer, std::uint32_t& length, int resend) {
  ReliableChannel& channel = state_->channel;
  if (const Bytes awaited = channel.AwaitedFrame(); resend == 1) {
    std::ranges::copy(awaited, buffer);
    length = awaited.size();
    return !awaited.empty();
  } else if (!awaited.empty()) {
    return false;
  }

  if (const Payload request = state_->mailboxes.NextRequest(); !request.empty()) {
    length = channel.NextFrame({buffer, kMaxSentFrame}, request).size();
  } else if (!GetCANTXData(buffer, length)) {
    return false;
  }
  channel.AwaitAnswerTo({buffer, length});
  return true;
}

bool CDoIPClient::GetCANTXData(std::uint8_t* buffer, std::uint32_t& length) {
  std::array<__SELVARA_CAN, kMaxRecordsPerFrame> records;
  const std::size_t count = state_->queues.TakeTransmit(records);
  if (count == 0) return false;
  std::array<std::uint8_t, kMaxSentPayload> room;
  const Bytes payload = EncodeCanTx(room, std::span(records).first(count));
  length = state_->channel.NextFrame({buffer, kMaxSentFrame}, payload).size();
  return true;
}
