#include "sim/wlan/simulated_aerilyn.hpp"

#include <utility>

#include "base/byte_order.hpp"

namespace norvalib::test {
namespace {

constexpr std::uint32_t kKeepAlive = 0, kData = 1, kRetransmit = 2;
constexpr int kFramesPerTurn = 4;
constexpr std::size_t kRecordsPerFrame = 10;
constexpr std::uint8_t kEcho = 0x40;

const std::map<std::uint32_t, std::uint32_t> kBitRates = {{0x8039C007, 500'000},
                                                          {0x8039C00F, 250'000}};

ByteList Doip(std::uint16_t type, const ByteList& payload) {
  ByteList header = Hex("01 FE");
  AppendBig<std::uint16_t>(header, type);
  AppendBig<std::uint32_t>(header, payload.size());
  return header + payload;
}

/// The device's logical address is 0E80.
ByteList Diagnostic(const ByteList& data) { return Doip(0x8001, Hex("0E80 1234") + data); }

ByteList From(const ByteList& bytes, std::size_t offset) {
  return {bytes.begin() + offset, bytes.end()};
}

bool StartsWith(const ByteList& bytes, const ByteList& start) {
  return bytes.size() >= start.size() && std::equal(start.begin(), start.end(), bytes.begin());
}

}  // namespace

ByteList DeviceRecord(const CanMessage& frame, std::uint8_t info, std::uint32_t time) {
  ByteList record;
  AppendLittle<std::uint32_t>(record, frame.id | (IsExtended(frame) ? 0x80000000 : 0));
  record.push_back(frame.length | info | (frame.rtr ? 0x80 : 0));
  AppendBig<std::uint32_t>(record, time);
  return record + ByteList(std::begin(frame.data), std::end(frame.data));
}

std::vector<ByteList> BadAir::Carry(const ByteList& datagram) {
  const unsigned roll = random_() % 100;
  if (roll < percent_) return {};
  if (roll < 2 * percent_) return {datagram, datagram};
  if (held_) return {datagram, *std::exchange(held_, std::nullopt)};
  if (roll >= 3 * percent_) return {datagram};
  held_ = datagram;
  return {};
}

SimulatedAerilyn::SimulatedAerilyn() {
  state_.loader.flash = CurrentFlash();
  thread_.Start([this] { Serve(); });
  if (broadcast_port_.IsBound()) discovery_thread_.Start([this] { ServeDiscovery(); });
}

void SimulatedAerilyn::AddDecoys(std::vector<ByteList> datagrams) {
  const std::lock_guard lock(mutex_);
  decoys_ = std::move(datagrams);
}

ByteList SimulatedAerilyn::Announcement(std::string_view vin) {
  return Doip(0x0004, Text(vin, 17) + Hex("0E80 E1E2E3E4E5E6 A1A2A3A4A5A6 00"));
}

void SimulatedAerilyn::Inject(Frames frames) {
  const std::lock_guard lock(mutex_);
  QueueRecords(frames, 0);
}

void SimulatedAerilyn::SendPayload(ByteList payload) {
  const std::lock_guard lock(mutex_);
  channel_.payloads.push_back(std::move(payload));
}

void SimulatedAerilyn::LoseAndFallSilent(Frames frames) {
  const std::lock_guard lock(mutex_);
  SendWhatIsDue();
  QueueRecords(frames, 0);
  channel_.sent = channel_.payloads.size();
  SendFrame(kKeepAlive, channel_.sent);
  state_.silent = true;
}

void SimulatedAerilyn::SendDatagram(const ByteList& datagram) {
  const std::lock_guard lock(mutex_);
  port_.Send(datagram, host_);
}

void SimulatedAerilyn::ServeDiscovery() {
  while (discovery_thread_.Running()) {
    const auto request = broadcast_port_.Receive(20ms);
    if (!request) continue;
    const std::lock_guard lock(mutex_);
    AnswerDiscovery(request->bytes, request->sender);
  }
}

bool SimulatedAerilyn::AnswerDiscovery(const ByteList& datagram, SocketAddress sender) {
  static const ByteList kRequest = Hex("01FE 0001 00000000");
  if (datagram != kRequest) return false;
  ++state_.discoveries;
  const SocketAddress asker(sender.Address(), 13401);
  for (const ByteList& decoy : decoys_) decoy_port_.Send(decoy, asker);
  port_.Send(Announcement("Aerilyn123456"), asker);
  return true;
}

void SimulatedAerilyn::Serve() {
  while (thread_.Running()) {
    const auto datagram = port_.Receive(5ms);
    const std::lock_guard lock(mutex_);
    if (datagram) state_.datagrams.push_back(datagram->bytes);
    if (state_.silent) continue;
    if (datagram) HandleDatagram(datagram->bytes, datagram->sender);
    if (state_.routed && channel_.active) SendWhatIsDue();
  }
}

void SimulatedAerilyn::HandleDatagram(const ByteList& datagram, SocketAddress sender) {
  static const ByteList kPowerRequest = Hex("01FE 4003 00000000");
  static const ByteList kRoutingRequest = Hex("01FE 0005 0000000C 1234 00000000000000000000");
  static const ByteList kRoute = Hex("1234 0E80"), kInnerRoute = Hex("1234 0E80 FFFF");

  if (AnswerDiscovery(datagram, sender)) return;
  if (datagram == kPowerRequest) return port_.Send(Doip(0x4004, {state_.power_mode}), sender);
  if (datagram == kRoutingRequest) {
    host_ = sender;
    state_.routed = state_.routing_code == 0x10;
    channel_ = {};
    const ByteList code = {state_.routing_code};
    return port_.Send(Doip(0x0006, Hex("1234 0E80") + code + Hex("00000000")), sender);
  }

  const ByteList payload = From(datagram, 8);
  if (!state_.routed || datagram != Doip(0x8001, payload) || !StartsWith(payload, kRoute)) {
    port_.Send(Doip(0x8003, Hex("0E80 1234 02")), sender);
  } else if (StartsWith(payload, kInnerRoute)) {
    for (const ByteList& frame : state_.inbound.Carry(From(payload, 6))) HandleFrame(frame);
  } else {
    HandleRequest(From(payload, 4));
  }
}

void SimulatedAerilyn::HandleRequest(const ByteList& request) {
  if (state_.on_request) state_.on_request(request);
  for (const ByteList& response : state_.loader.Handle(request)) {
    port_.Send(Diagnostic(response), host_);
  }
  if (std::exchange(state_.loader.restarted, false)) state_.routed = false;
}

void SimulatedAerilyn::HandleFrame(const ByteList& frame) {
  channel_.active = true;
  const auto kind = LoadLittle<std::uint32_t>(frame);
  const auto number = LoadLittle<std::uint32_t>(frame, 4);
  if (kind == kRetransmit && number <= channel_.sent) SendFrame(kData, number);
  if (kind == kData && number == channel_.received + 1 &&
      LoadLittle<std::uint32_t>(frame, 12) == frame.size() - 16) {
    ++channel_.received;
    Execute(From(frame, 16));
  }
}

void SimulatedAerilyn::Execute(const ByteList& payload) {
  if (payload[0] == 2) return Transmit(payload);
  state_.commands.push_back(payload);
  const auto scripted = state_.answers.find(payload[0]);
  const ByteList answer = scripted == state_.answers.end() ? AnswerTo(payload) : scripted->second;
  if (!answer.empty()) channel_.payloads.push_back(answer);
}

void SimulatedAerilyn::Transmit(const ByteList& payload) {
  std::vector<CanMessage> frames(payload[1]);
  if (frames.empty() || frames.size() > 30 || payload.size() != 2 + 17 * frames.size()) return;
  for (std::size_t at = 2; CanMessage & frame : frames) {
    const auto id = LoadLittle<std::uint32_t>(payload, at);
    frame = {.id = id & 0x7FFFFFFF, .length = payload[at + 4], .type = id >> 31 != 0};
    std::copy_n(&payload[at + 9], 8, frame.data);
    state_.bus.push_back(frame);
    at += 17;
  }
  channel_.payloads.push_back({3, 0, 0, 0, state_.fill_level});
  QueueRecords(frames, kEcho);
}

ByteList SimulatedAerilyn::AnswerTo(const ByteList& command) {
  const std::uint8_t code = command[0];
  if (code == 6 || code == 7) {
    state_.bit_rate = 0;
    return {code};
  }
  ByteList answer = {static_cast<std::uint8_t>(code + 1), 0};
  if (code == 4) {
    const auto known = kBitRates.find(LoadLittle<std::uint32_t>(command, 1));
    state_.bit_rate = known == kBitRates.end() ? 1 : known->second;
  } else if (code == 8 || code == 10) {
    const auto address = LoadLittle<std::uint32_t>(command, 1);
    const auto length = LoadLittle<std::uint32_t>(command, 5);
    if (length > 128 || address + length > state_.eeprom.size()) return {answer[0], 1};
    if (code == 10) {
      std::copy_n(command.begin() + 9, length, state_.eeprom.begin() + address);
    } else {
      answer.resize(130);
      std::copy_n(state_.eeprom.begin() + address, length, answer.begin() + 2);
    }
  }
  return answer;
}

std::uint32_t SimulatedAerilyn::DeviceTime() const {
  constexpr std::uint32_t kTimerAtStart = 0xFFF0BDC0;
  const auto since_start = std::chrono::steady_clock::now() - started_;
  return kTimerAtStart +
         static_cast<std::uint32_t>(
             std::chrono::duration_cast<std::chrono::microseconds>(since_start).count());
}

void SimulatedAerilyn::QueueRecords(Frames frames, std::uint8_t info) {
  while (!frames.empty()) {
    const Frames batch = frames.first(std::min(frames.size(), kRecordsPerFrame));
    ByteList payload = {1, 0, 0, 0, state_.fill_level, static_cast<std::uint8_t>(batch.size())};
    for (const CanMessage& frame : batch) {
      payload = payload + DeviceRecord(frame, info, DeviceTime());
    }
    channel_.payloads.push_back(payload);
    frames = frames.subspan(batch.size());
  }
}

void SimulatedAerilyn::SendWhatIsDue() {
  for (int i = 0; i < kFramesPerTurn && channel_.sent < channel_.payloads.size(); ++i) {
    SendFrame(kData, ++channel_.sent);
  }
  if (keep_alive_at_.Passed()) SendFrame(kKeepAlive, channel_.sent);
}

void SimulatedAerilyn::SendFrame(std::uint32_t kind, std::uint32_t number) {
  ByteList frame = {0xFF, 0xFF};
  for (const std::uint32_t word : {kind, number, channel_.received}) {
    AppendLittle<std::uint32_t>(frame, word);
  }
  if (kind == kData) {
    const ByteList& payload = channel_.payloads[number - 1];
    AppendLittle<std::uint32_t>(frame, payload.size());
    frame = frame + payload;
  }
  for (const ByteList& arriving : state_.outbound.Carry(Diagnostic(frame))) {
    port_.Send(arriving, host_);
  }
  keep_alive_at_ = Deadline(10ms);
}

}  // namespace norvalib::test
