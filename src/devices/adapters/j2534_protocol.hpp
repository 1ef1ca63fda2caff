#pragma once

#include <optional>

#include "base/library_binding.hpp"
#include "devices/adapters/frame_fields.hpp"

namespace norvalib::j2534 {

inline constexpr char kLibrary[] = "VMK44J32_2.dll";

enum Status : std::int32_t {
  kSuccess = 0,
  kNotSupported = 1,
  kInvalidChannel = 2,
  kDeviceNotConnected = 8,
  kTimeout = 9,
  kBufferEmpty = 16,
  kBufferFull = 17,
  kBufferOverflow = 18,
};

constexpr bool SaysDeviceLost(Status status) {
  return status == kDeviceNotConnected || status == kInvalidChannel;
}

using Word = std::uint32_t;
using Connection = Word;

struct Message {
  Word protocol, rx_status, tx_flags, microseconds, size, extra_data_index;
  std::array<std::uint8_t, 4128> data;
};
static_assert(sizeof(Message) == 4152);

struct PassThruDll {
  using Transfer = Status NORVALIB_STDCALL(Connection, Message*, Word* count, Word timeout);

  Status(NORVALIB_STDCALL* Open)(const char* name, Word* device);
  Status(NORVALIB_STDCALL* Close)(Word device);
  Status(NORVALIB_STDCALL* ReadVersion)(Word device, char* firmware, char* library, char* api);
  Status(NORVALIB_STDCALL* Connect)(Word device, Word protocol, Word flags, Word bit_rate,
                                    Connection*);
  Status(NORVALIB_STDCALL* Disconnect)(Connection);
  Status(NORVALIB_STDCALL* StartFilter)(Connection, Word type, const Message* mask,
                                        const Message* pattern, const Message* flow_control,
                                        Word* filter);
  Transfer *Read, *Write;

  void Bind(EntryPoints& library) {
    library.Require(Open, "PassThruOpen");
    library.Require(Close, "PassThruClose");
    library.Require(ReadVersion, "PassThruReadVersion");
    library.Require(Connect, "PassThruConnect");
    library.Require(Disconnect, "PassThruDisconnect");
    library.Require(StartFilter, "PassThruStartMsgFilter");
    library.Require(Read, "PassThruReadMsgs");
    library.Require(Write, "PassThruWriteMsgs");
    library.RequireUncalled({"PassThruStartPeriodicMsg", "PassThruStopPeriodicMsg",
                             "PassThruStopMsgFilter", "PassThruSetProgrammingVoltage",
                             "PassThruGetLastError", "PassThruIoctl"});
  }
};

// ---- CAN channels ----

/// Of the first of an interface's four channels.
inline constexpr Word kFirstCanProtocol = 0x9000;
inline constexpr Word kCanConnectFlags = 0x8000'0800;
inline constexpr Word kPassFilter = 1;
inline constexpr Word kIdSize = 4;

/// In bit/s, by index.
inline constexpr std::array<Word, 9> kBitRates = {1'000'000, 800'000, 500'000, 250'000, 125'000,
                                                  100'000,   50'000,  20'000,  10'000};

inline constexpr Word kExtended = 0x100;
inline constexpr Word kRemote = 0x200'0000;
inline constexpr Word kEcho = 0x400'0000;

/// A filter passes only frames that have exactly its flags.
inline constexpr std::array<Word, 8> kAllFlagCombinations = {
    0,       kExtended,           kEcho,           kEcho | kExtended,
    kRemote, kRemote | kExtended, kRemote | kEcho, kRemote | kEcho | kExtended};

/// Leaves the rest of the message, which is large, as it is.
constexpr void Encode(const CanMessage& frame, Word protocol, Message& message) {
  message.protocol = protocol;
  message.tx_flags = BitsIf(HasAnyType(frame), kExtended) | BitsIf(IsRemote(frame), kRemote);
  message.size = kIdSize + LengthOf(frame);
  StoreBig<Word>(message.data, 0, frame.id);
  std::ranges::copy(DataOf(frame), &message.data[kIdSize]);
}

/// Empty when the size is not that of a frame. The time stays in microseconds.
constexpr std::optional<CanMessage> Decode(const Message& message) {
  if (message.size < kIdSize || message.size > kIdSize + kMaxDataLength) return std::nullopt;
  const FrameKind kind{.extended = (message.rx_status & kExtended) != 0,
                       .remote = (message.rx_status & kRemote) != 0,
                       .echo = (message.rx_status & kEcho) != 0};
  return MakeFrame(LoadBig<Word>(message.data), kind, &message.data[kIdSize],
                   message.size - kIdSize, message.microseconds);
}

constexpr Word ToTimeUnits(Word microseconds) { return (microseconds + 50) / 100; }

// ---- The management channel ----

inline constexpr Word kManagementProtocol = 0x88000;
inline constexpr Word kManagementHeaderSize = 6;

enum class Command : std::uint16_t { Identify = 4, Instruction = 82 };

using Payload = std::array<std::uint8_t, 16>;

/// `payload` is at most a Payload.
constexpr Message EncodeRequest(Command command, std::uint8_t parameter, Bytes payload) {
  Message message{.protocol = kManagementProtocol,
                  .size = kManagementHeaderSize + static_cast<Word>(payload.size())};
  StoreBig<std::uint16_t>(message.data, 0, static_cast<std::uint16_t>(command));
  message.data[2] = parameter;
  std::ranges::copy(payload, &message.data[kManagementHeaderSize]);
  return message;
}

/// The payload, within the message. Empty for a refusal, and for an answer to another command.
constexpr std::optional<Bytes> DecodeAnswer(const Message& message, Command command) {
  constexpr Word kPositive = 0x8000;
  if (message.size < kManagementHeaderSize || message.size > message.data.size() ||
      LoadBig<std::uint16_t>(message.data) != kPositive + static_cast<Word>(command)) {
    return std::nullopt;
  }
  return Bytes(message.data).first(message.size).subspan(kManagementHeaderSize);
}

constexpr std::optional<Word> DecodeSerialNumber(const Message& message) {
  constexpr std::size_t kSerialNumberAt = 8;
  const auto payload = DecodeAnswer(message, Command::Identify);
  if (!payload || payload->size() < kSerialNumberAt + sizeof(Word)) return std::nullopt;
  return LoadBig<Word>(*payload, kSerialNumberAt);
}

/// An answer that is short is filled up with zeros.
constexpr std::optional<Payload> DecodeInstructionResult(const Message& message) {
  const auto payload = DecodeAnswer(message, Command::Instruction);
  if (!payload) return std::nullopt;
  Payload result{};
  std::copy_n(payload->begin(), std::min(payload->size(), result.size()), result.begin());
  return result;
}

}  // namespace norvalib::j2534
