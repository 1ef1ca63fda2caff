// The device has id 7. Connections are numbered from 1 in each load of the library.

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "sim/adapters/stand_in.hpp"

namespace {

constexpr i32 kInvalidChannel = 2, kNotConnected = 8, kEmpty = 16, kFull = 17;
constexpr u32 kManagement = 0x88000, kFirstCan = 0x9000;
constexpr u32 kExtended = 0x100, kRemote = 0x2000000, kEcho = 0x4000000;
constexpr std::size_t kMessageSize = 4152;

struct Connection {
  std::atomic<u32> protocol;
  std::atomic<int> filters;
} connections[64];
u32 connections_made;

i32 StatusOf(u32 connection) {
  if (Number("unplugged")) return kNotConnected;
  return connections[connection].protocol ? 0 : kInvalidChannel;
}

// The management channel answers each request with the "answer" of the moment, in order. With
// "late", an answer comes only once the read for it has given up, during the next read that waits.
struct Answers {
  std::mutex lock;
  std::deque<std::string> waiting;
  std::optional<std::string> late;
  bool given_up = false;
} answers;

void Answer() {
  const std::string answer = Bus().Fact("answer", "");
  const std::lock_guard lock(answers.lock);
  if (answer.empty()) return;
  if (Number("late") && !answers.late) {
    answers.late = answer;
    answers.given_up = false;
  } else {
    answers.waiting.push_back(answer);
  }
}

i32 ReadAnswer(u8* message, u32* count, u32 timeout) {
  const std::lock_guard lock(answers.lock);
  if (answers.late && answers.given_up && timeout != 0) {
    answers.waiting.push_front(*std::exchange(answers.late, std::nullopt));
  } else if (answers.late && answers.waiting.empty()) {
    answers.given_up = true;
  }
  *count = !answers.waiting.empty();
  if (!*count) return kEmpty;
  const std::string answer = answers.waiting.front();
  answers.waiting.pop_front();
  Put<u32>(message, 16, answer.size());
  std::memcpy(message + 24, answer.data(), answer.size());
  return 0;
}

}  // namespace

UNCALLED_ENTRY(PassThruStartPeriodicMsg)
UNCALLED_ENTRY(PassThruStopPeriodicMsg)
UNCALLED_ENTRY(PassThruStopMsgFilter)
UNCALLED_ENTRY(PassThruSetProgrammingVoltage)
UNCALLED_ENTRY(PassThruGetLastError)
UNCALLED_ENTRY(PassThruIoctl)

STDCALL_ENTRY(i32) PassThruOpen(const char* name, u32* device) {
  *device = 7;
  const bool unplugged = Number("unplugged");
  return Call("PassThruOpen(%s)", name) || unplugged ? kNotConnected : 0;
}

STDCALL_ENTRY(i32) PassThruClose(u32 device) { return Call("PassThruClose(%u)", device); }

STDCALL_ENTRY(i32) PassThruReadVersion(u32 device, char* firmware, char* library, char* api) {
  std::strcpy(firmware, "1A2B");
  std::strcpy(library, "2");
  std::strcpy(api, "04.04");
  return Call("PassThruReadVersion(%u)", device);
}

STDCALL_ENTRY(i32) PassThruConnect(u32 device, u32 protocol, u32 flags, u32 rate, u32* connection) {
  if (const i32 status = Call("PassThruConnect(%u, %X, %X, %u)", device, protocol, flags, rate)) {
    return status;
  }
  *connection = ++connections_made;
  connections[*connection].protocol = protocol;
  if (protocol != kManagement) Bus().SetBitRate(protocol - kFirstCan, rate);
  return 0;
}

STDCALL_ENTRY(i32) PassThruDisconnect(u32 connection) {
  connections[connection].protocol = 0;
  return Call("PassThruDisconnect(%u)", connection);
}

STDCALL_ENTRY(i32)
PassThruStartMsgFilter(u32 connection, u32 type, const u8* mask, const u8* pattern, const u8* flow,
                       u32* filter) {
  if (flow || std::memcmp(mask, pattern, kMessageSize) != 0 || Get<u32>(mask, 24) != 0 ||
      Get<u32>(mask, 16) != 4 || Get<u32>(mask) != connections[connection].protocol) {
    return kInvalidChannel;
  }
  *filter = ++connections[connection].filters;
  return Call("PassThruStartMsgFilter(%u, %u, %X)", connection, type, Get<u32>(mask, 8));
}

// With "writes_lost" only the writes find the device gone, and with "reads_lost" only the reads, so
// that a test knows which call is the first to see a loss. A write that finds no room goes on
// saying so while only the reads see the loss.
STDCALL_ENTRY(i32) PassThruWriteMsgs(u32 connection, const u8* message, u32* count, u32 timeout) {
  if (Number("writes_lost")) return kNotConnected;
  if (const i32 status = StatusOf(connection)) return status;
  const u32 protocol = connections[connection].protocol;
  if (protocol == kManagement) {
    const i32 status = Call("request(%X, %s)", Get<u32>(message),
                            Hex(message + 24, Get<u32>(message, 16)).c_str());
    if (status == 0) Answer();
    return status;
  }
  Call("PassThruWriteMsgs(%u, %u, %u)", connection, *count, timeout);
  const u32 offered = *count;
  *count = std::min<u32>(offered, Number("room", 10));
  for (u32 i = 0; i < *count && Get<u32>(message) == protocol; ++i, message += kMessageSize) {
    const u32 flags = Get<u32>(message, 8);
    Bus().Send(protocol - kFirstCan,
               FrameOf(GetBig(message + 24, 4), flags & kExtended, flags & kRemote, message + 28,
                       Get<u32>(message, 16) - 4),
               true);
  }
  return *count < offered ? kFull : 0;
}

// A frame's flags of 1 make it a read that gives no message.
STDCALL_ENTRY(i32) PassThruReadMsgs(u32 connection, u8* message, u32* count, u32 timeout) {
  if (Number("reads_lost")) return kNotConnected;
  if (const i32 status = StatusOf(connection)) return status;
  const u32 protocol = connections[connection].protocol;
  if (protocol == kManagement) return ReadAnswer(message, count, timeout);
  if (connections[connection].filters != 8) return kInvalidChannel;
  const auto frame = Bus().Take(protocol - kFirstCan, timeout);
  *count = frame && frame->flags != 1;
  if (!frame) return kEmpty;
  Put<u32>(message, 4,
           If(frame->extended, kExtended) | If(frame->remote, kRemote) | If(frame->echo, kEcho));
  Put<u32>(message, 12, frame->time);
  Put<u32>(message, 16, frame->length + 4);
  PutBig(message + 24, 4, frame->id);
  std::memcpy(message + 28, frame->data, 8);
  return frame->status;
}
