#include "devices/adapters/j2534_interface.hpp"

#include <cstdlib>
#include <utility>

#include "base/text.hpp"

namespace norvalib::j2534 {
namespace {

constexpr Word kAnswerTimeoutMs = 100;
/// More than any request could have been answered with: a library that never runs dry holds no
/// request up for ever.
constexpr int kMostStaleAnswers = 64;

}  // namespace

Status Interface::ReadFirmwareVersion(Word& version) const {
  constexpr int kHexadecimal = 16;
  std::array<char, 80> firmware{}, library{}, api{};
  const Status status = library_.ReadVersion(device_, firmware.data(), library.data(), api.data());
  const std::string text = status == kSuccess ? TextIn(firmware) : "";
  version = static_cast<Word>(std::strtoul(text.c_str(), nullptr, kHexadecimal));
  return status;
}

std::optional<Connection> Interface::ConnectCan(Word protocol, Word bit_rate) const {
  return Connect(protocol, kCanConnectFlags, bit_rate);
}

bool Interface::PassAllFrames(Connection connection, Word protocol) const {
  return std::ranges::all_of(kAllFlagCombinations, [&](Word flags) {
    const Message any{.protocol = protocol, .tx_flags = flags, .size = kIdSize};
    Word filter = 0;
    return library_.StartFilter(connection, kPassFilter, &any, &any, nullptr, &filter) == kSuccess;
  });
}

std::optional<Word> Interface::SerialNumber() {
  if (serial_number_) return serial_number_;
  Message message = EncodeRequest(Command::Identify, 0, {});
  if (Exchange(message)) serial_number_ = DecodeSerialNumber(message);
  return serial_number_;
}

std::optional<Payload> Interface::Instruct(const Payload& instruction) {
  Message message = EncodeRequest(Command::Instruction, instruction[0], instruction);
  return Exchange(message) ? DecodeInstructionResult(message) : std::nullopt;
}

std::optional<Connection> Interface::Connect(Word protocol, Word flags, Word bit_rate) const {
  Connection connection = 0;
  const Status status = library_.Connect(device_, protocol, flags, bit_rate, &connection);
  return status == kSuccess ? std::optional(connection) : std::nullopt;
}

bool Interface::Exchange(Message& message) {
  if (!management_) management_ = Connect(kManagementProtocol, 0, 0);
  if (!management_) return false;
  DiscardLateAnswers();
  Word written = 1;
  if (library_.Write(*management_, &message, &written, 0) != kSuccess) return false;
  answer_owed_ = !ReadAnswer(message, kAnswerTimeoutMs);
  return !answer_owed_;
}

bool Interface::ReadAnswer(Message& message, Word timeout) const {
  Word count = 1;
  return library_.Read(*management_, &message, &count, timeout) == kSuccess && count != 0;
}

// Answers carry no number, so one that comes after its request gave up would be taken for the
// answer to the next. The one owed may still be on its way.
void Interface::DiscardLateAnswers() {
  Message late{};
  if (std::exchange(answer_owed_, false)) ReadAnswer(late, kAnswerTimeoutMs);
  for (int read = 0; read < kMostStaleAnswers && ReadAnswer(late, 0); ++read) {
  }
}

}  // namespace norvalib::j2534
