// The device's firmware.

#include <utility>

#include "sim/usb/simulated_dravus.hpp"

namespace norvalib::test {
namespace {

// From this firmware number on, the device sends echoes and numbers its packets, which then hold
// up to four records in place of sixteen.
constexpr std::uint8_t kFirstWithEchoes = 59;

// Unpacks a 16-byte record: flags in byte 0, the big-endian identifier in bytes 2 to 5, data in 6
// to 13 and the length in 14. Eight data bytes are copied whatever the length says.
CanMessage FrameOf(const ByteList& record) {
  CanMessage frame{.id = LoadBig<std::uint32_t>(record, 2), .length = record[14]};
  frame.type = record[0] & 1;
  frame.rtr = record[0] >> 1 & 1;
  std::copy_n(&record[6], 8, frame.data);
  return frame;
}

// Time quanta in one bit: a fixed one, then the low four bits plus one, then the next three bits
// plus one. 0x1C gives 1 + 13 + 2 = 16.
int Quanta(std::uint8_t segments) { return 1 + (segments % 16 + 1) + (segments / 16 % 8 + 1); }

}  // namespace

/// Stamped with the device's time, which is noted.
ByteList SimulatedDravus::RecordOf(const CanMessage& frame, int controller, bool lost) {
  // Only the low 16 bits are kept, so the clock wraps: 70000 ticks read as 4464.
  const auto time =
      static_cast<std::uint16_t>((std::chrono::steady_clock::now() - ram_.timer_zero) / Tick());
  state_.stamps.push_back(time);
  ByteList record(16);
  // The controller goes into the top two bits, where TakeTransfer also looks for it. A plain frame
  // of type 1 on controller 1 gives 0x41.
  record[0] = (frame.type & 1) | (frame.rtr ? 2 : 0) | (lost ? 0x10 : 0) |
              (IsEcho(frame) ? 0x20 : 0) | controller << 6;
  // The stamp is split: its high byte goes here, its low byte at the record's end.
  record[1] = time >> 8;
  // Of a standard identifier only the last two bytes mean anything.
  StoreBig<std::uint32_t>(record, 2, IsExtended(frame) ? frame.id : frame.id | 0xA5A50000);
  std::copy_n(frame.data, 8, &record[6]);
  record[14] = frame.length;
  record[15] = time & 0xFF;
  return record;
}

void SimulatedDravus::TakeCommand(const ByteList& command) {
  // Logged before the checks, so commands that the device then ignores are in the list too.
  state_.commands.push_back(command);
  const std::uint8_t code = command.at(0);
  const bool resets = code == 0xFC || code == 0xFE || (code == 183 && command[1] == 16);
  // While the boot loader runs, only the resets are acted on.
  if (!ram_.in_application && !resets) return;

  // A scripted reply goes out in place of the device's own, which still acts on the command; only a
  // reset with a scripted reply does not happen.
  const auto scripted = state_.scripted_replies.find(code);
  const bool is_scripted = scripted != state_.scripted_replies.end();
  if (is_scripted && resets) return Reply(scripted->second);
  // The reply is built before the restart wipes the state that it may draw on.
  ByteList reply = Answer(command);
  if (resets) Restart();
  // Each command uses up one turn of its code. A false turn drops the reply although the command
  // has taken effect; with no turns left the device replies.
  if (std::deque<bool>& turns = state_.answered[code]; !turns.empty()) {
    const bool answers = turns.front();
    turns.pop_front();
    if (!answers) return;
  }
  Reply(is_scripted ? scripted->second : std::move(reply));
}

void SimulatedDravus::Reply(ByteList reply) {
  // An empty reply means that nothing is sent, as after the bit rate command. Others are padded
  // with zeros or cut to 16 bytes.
  if (reply.empty()) return;
  reply.resize(16);
  input_[kInput16].push_back(reply);
}

ByteList SimulatedDravus::Answer(const ByteList& command) {
  ByteList reply = {command[0], 0xFF, 0, 0};
  // A lambda, so that the address is taken from the command and checked only in the two cases that
  // carry one.
  const auto eeprom = [&] { return &state_.eeprom.at(LoadBig<std::uint16_t>(command, 1)); };
  switch (command[0]) {
    case 16: SetBitRate(command); return {};
    case 17: reply[2] = Attach(command[3]); break;
    case 81:
      // Drops one header byte, so that the serial starts at byte 3, not 4.
      reply.pop_back();
      std::ranges::copy(state_.spare_serial, std::back_inserter(reply));
      break;
    case 82: std::copy_n(&command[4], command[3], eeprom()); break;
    case 83: std::copy_n(eeprom(), command[3], std::back_inserter(reply)); break;
    case 128:
      // Reported before the counters are cleared below, so this report still carries the old
      // counts.
      if (state_.reports_at_start) ReportCounters();
      if (!state_.keeps_at_start) state_.waiting_transfers.clear();
      ram_.consumed = {};
      break;
    case 176: {
      // The firmware number goes in as one raw character, not as digits: 59 becomes a semicolon.
      const std::string text =
          std::string("01.0") + char(Firmware()) + model.hardware_version + ".03";
      std::ranges::copy(text, std::back_inserter(reply));
      break;
    }
    case 183:
      if (command[1] == 1) ram_.echoes = {command[2] != 0, command[3] != 0};
      reply[2] = command[1];
      break;
    case 253: Stop(command[3]); break;
  }
  return reply;
}

/// Gives the port's controller. The four-port device hands out its second one first.
int SimulatedDravus::Attach(int port) {
  auto& ports = ram_.port_of_controller;
  int controller = port;
  // Ports 2 and 0, attached in this order, get controllers 1 and 0. Attaching port 2 again finds
  // it on controller 1 and gives 1 once more. A negative entry marks a free controller.
  if (model.four_port) controller = ports[0] != port && (ports[1] == port || ports[1] < 0) ? 1 : 0;
  ports.at(controller) = port;
  return controller;
}

void SimulatedDravus::SetBitRate(const ByteList& command) {
  // On the USB 2 model a divider field of 5 and segments of 0x4D give 60 MHz / 6 / 20 = 500000
  // bit/s. The fields hold one less than they mean, so the divider is never zero.
  const int divider =
      (model.usb2 ? LoadLittle<std::uint16_t>(command, 7) % 1024 : command[5] % 64) + 1;
  const int clock = model.usb2 ? 60 : model.hardware_version == "01" ? 48 : 50;
  state_.bit_rates.at(command[3]) =
      clock * 1'000'000 / divider / Quanta(command[model.usb2 ? 5 : 6]);
}

void SimulatedDravus::Stop(int port) {
  for (int& attached : ram_.port_of_controller) {
    // Only the four-port model heeds the port, with 0xFF for both controllers; other models stop
    // every attached one.
    if (attached < 0 || (model.four_port && port != 0xFF && port != attached)) continue;
    // The exchange frees the controller and yields its old port, whose rate is then zeroed.
    state_.bit_rates[std::exchange(attached, -1)] = 0;
  }
}

void SimulatedDravus::TakeTransfer(const ByteList& transfer) {
  if (transfer[0] & 0x80 || transfer.size() != (model.usb2 ? 256u : 64u)) return;
  // A blocked transfer is kept whole. It is neither numbered nor counted until UnblockBus plays it
  // back.
  if (state_.bus_blocked) return state_.waiting_transfers.push_back(transfer);
  state_.transfer_numbers.push_back(transfer[1]);

  std::vector<ByteList> echoes;
  for (auto at = transfer.begin(); at != transfer.end(); at += 16) {
    const ByteList record(at, at + 16);
    if (record[0] & 0x80) continue;
    if (record[0] & 0x08) {
      state_.k_line_records.push_back(record);
      continue;
    }
    const int controller = record[0] >> 6;
    // Counted before the port is checked, so records for a controller without a port still show in
    // the report. K-line records and empty slots do not count.
    ++ram_.consumed[controller];
    const int port = ram_.port_of_controller[controller];
    if (port < 0) continue;
    CanMessage frame = FrameOf(record);
    state_.sent[port].push_back(frame);
    // Marked only after the frame was stored, so the sent list holds it without the echo flag.
    frame.type |= CanTypeEcho;
    if (Firmware() >= kFirstWithEchoes && ram_.echoes[controller]) {
      echoes.push_back(RecordOf(frame, controller));
    }
  }
  SendRecords(echoes);
  ReportCounters();
}

void SimulatedDravus::ReportCounters() {
  ByteList status = {0xA0, 0, 0};
  for (const std::uint16_t count : ram_.consumed) AppendBig<std::uint16_t>(status, count);
  status.resize(16);
  input_[kInput16].push_back(status);
}

void SimulatedDravus::SendRecords(const std::vector<ByteList>& records) {
  const bool numbers = Firmware() >= kFirstWithEchoes;
  const std::size_t per_packet = numbers ? 4 : 16;
  for (std::size_t first = 0; first < records.size(); first += per_packet) {
    ByteList& packet = input_[kInput64].emplace_back();
    for (std::size_t i = first; i < std::min(first + per_packet, records.size()); ++i) {
      packet.insert(packet.end(), records[i].begin(), records[i].end());
    }
    // The number shares byte 14 of the packet's first record with the frame length and takes the
    // upper four bits, so it wraps after 15. Number 18 with length 8 gives 0x28.
    if (numbers) packet[14] |= ram_.sequence++ << 4;
  }
}

void SimulatedDravus::Inject(std::size_t port, Frames frames) {
  With([&](State& state) {
    const auto& ports = ram_.port_of_controller;
    const auto found = std::ranges::find(ports, static_cast<int>(port));
    // Frames for a port without a controller vanish and use up none of the scripted overflows.
    if (found == ports.end()) return;
    std::vector<ByteList> records;
    for (const CanMessage& frame : frames) {
      if (state.overflows > 0) {
        --state.overflows;
        ram_.lost = true;
      } else {
        // The mark of a loss rides on the next record that gets through and is then cleared. With
        // one overflow and three frames, the second carries it and the third does not.
        records.push_back(RecordOf(frame, found - ports.begin(), std::exchange(ram_.lost, false)));
      }
    }
    SendRecords(records);
  });
}

void SimulatedDravus::SkipSequenceNumber() {
  // Leaves a gap in the numbering, as if a packet had gone missing.
  With([this](State&) { ++ram_.sequence; });
}

void SimulatedDravus::SetTime(std::uint16_t reading) {
  // Moves the zero point back, so that the clock reads the given value now and runs on from there.
  With([&](State&) { ram_.timer_zero = std::chrono::steady_clock::now() - reading * Tick(); });
}

void SimulatedDravus::UnblockBus() {
  With([this](State& state) {
    // Cleared first, or TakeTransfer would put each transfer back on the waiting list.
    state.bus_blocked = false;
    for (const ByteList& transfer : std::exchange(state.waiting_transfers, {}))
      TakeTransfer(transfer);
  });
}

}  // namespace norvalib::test
