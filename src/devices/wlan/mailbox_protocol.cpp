#include "devices/wlan/mailbox_protocol.hpp"

#include <cstring>

namespace norvalib::wlan {
namespace {

constexpr std::size_t kStatusAt = 1, kDataAt = 2;
constexpr std::size_t kLogNameSize = 10;

constexpr std::array<std::uint32_t, 9> kBitTimingCodes = {0x802AC003, 0x8039C004, 0x8039C007,
                                                          0x8039C00F, 0x8039C01F, 0x8039C027,
                                                          0x8039C04F, 0x8039C0C7, 0x8039C18F};
constexpr std::uint32_t kBaudIndex = 0xFF, kBaudFlag = 0x40000000, kBaudIsCode = 0x80000000;

static_assert(sizeof(__SELVARA_INIT_REQ) == 6 && sizeof(__SELVARA_SET_CAN_PARAMETER_REQ) == 6 &&
              sizeof(__SELVARA_GET_CAN_PARAMETER_RES) == 7);

template <class Field>
void AppendAll(Payload& payload, const Field& field) {
  for (const auto byte : field) payload.push_back(static_cast<std::uint8_t>(byte));
}

/// Walks the data of an answer. The caller asks Holds before it reads.
class AnswerReader {
 public:
  explicit AnswerReader(Bytes answer) : answer_(answer) {}

  bool Holds(std::size_t size) const { return answer_.size() >= next_ + size; }
  void Skip(std::size_t size) { next_ += size; }

  template <class Word>
  Word Next() {
    Skip(sizeof(Word));
    return LoadLittle<Word>(answer_, next_ - sizeof(Word));
  }

  template <class Byte>
  void CopyTo(Byte* target, std::size_t size) {
    std::copy_n(answer_.begin() + next_, size, target);
    Skip(size);
  }

 private:
  Bytes answer_;
  std::size_t next_ = kDataAt;
};

}  // namespace

Payload EncodePlain(InnerCommand command) {
  if (command == InnerCmdStop) return {command};
  return {command, command == InnerCmdReset};
}

Payload EncodeNamed(InnerCommand command, std::string_view log_name) {
  Payload payload = EncodePlain(command);
  const std::size_t size = payload.size() + kLogNameSize;
  AppendAll(payload, log_name.substr(0, kLogNameSize));
  payload.resize(size);
  return payload;
}

Payload EncodeFilter(InnerCommand command, const st_wififilter& filter) {
  Payload payload = {command, filter.mode};
  AppendAll(payload, filter.filter);
  return payload;
}

Payload EncodeWlanSettings(const st_wlanconf& settings) {
  Payload payload = {InnerCmdSetWlanParameter, static_cast<std::uint8_t>(settings.mode)};
  AppendAll(payload, settings.ssid);
  AppendAll(payload, settings.key);
  AppendLittle<std::uint32_t>(payload, settings.address);
  AppendLittle<std::uint32_t>(payload, settings.subnet_mask);
  AppendLittle<std::uint32_t>(payload, settings.gateway);
  payload.push_back(settings.option_a);
  payload.push_back(static_cast<std::uint8_t>(settings.option_b));
  AppendLittle<std::uint32_t>(payload, settings.value_c);
  AppendLittle<std::uint16_t>(payload, settings.value_d);
  return payload;
}

Payload EncodeEepromRead(std::uint32_t address, std::size_t length) {
  Payload payload = {InnerCmdReadEeprom};
  AppendLittle<std::uint32_t>(payload, address);
  AppendLittle<std::uint32_t>(payload, length);
  return payload;
}

Payload EncodeEepromWrite(std::uint32_t address, Bytes data) {
  Payload payload = EncodeEepromRead(address, data.size());
  payload.front() = InnerCmdWriteEeprom;
  AppendAll(payload, data);
  return payload;
}

bool SaysSuccess(Bytes answer) { return answer.size() > kStatusAt && answer[kStatusAt] == 0; }

bool DecodeEeprom(Bytes answer, MutableBytes data) {
  AnswerReader reader(answer);
  if (!reader.Holds(data.size())) return false;
  reader.CopyTo(data.data(), data.size());
  return true;
}

bool DecodeAnswer(Bytes answer, __SELVARA_GET_CAN_PARAMETER_RES& parameter) {
  if (answer.size() < sizeof parameter) return false;
  std::memcpy(&parameter, answer.data(), sizeof parameter);
  return true;
}

bool DecodeAnswer(Bytes answer, st_wlanconf& settings) {
  constexpr std::size_t kDataSize = 53;
  AnswerReader reader(answer);
  if (!reader.Holds(kDataSize)) return false;
  settings = {};
  reader.CopyTo(settings.ssid, sizeof settings.ssid);
  settings.address = reader.Next<std::uint32_t>();
  settings.subnet_mask = reader.Next<std::uint32_t>();
  settings.gateway = reader.Next<std::uint32_t>();
  settings.option_b = reader.Next<std::uint8_t>();
  settings.mode = reader.Next<std::uint8_t>();
  settings.option_a = reader.Next<std::uint8_t>();
  settings.value_c = reader.Next<std::uint32_t>();
  settings.value_d = reader.Next<std::uint16_t>();
  return true;
}

bool DecodeAnswer(Bytes answer, st_wififilter& filter) {
  AnswerReader reader(answer);
  if (!reader.Holds(sizeof filter.mode + sizeof filter.filter)) return false;
  filter.mode = reader.Next<std::uint8_t>();
  reader.CopyTo(filter.filter, sizeof filter.filter);
  return true;
}

bool DecodeAnswer(Bytes answer, st_wifilogging& information) {
  constexpr std::size_t kEntrySize = 16, kGapAfterName = 2;
  AnswerReader reader(answer);
  st_wifilogging decoded{};
  if (!reader.Holds(sizeof decoded.values + sizeof decoded.entry_count)) return false;
  for (std::uint32_t& value : decoded.values) value = reader.Next<std::uint32_t>();
  decoded.entry_count =
      std::min<std::uint32_t>(reader.Next<std::uint32_t>(), std::size(decoded.entries));
  if (!reader.Holds(decoded.entry_count * kEntrySize)) return false;
  for (st_wifilogentry& entry : std::span(decoded.entries, decoded.entry_count)) {
    reader.CopyTo(entry.name, kLogNameSize);
    reader.Skip(kGapAfterName);
    entry.value = reader.Next<std::uint32_t>();
  }
  information = decoded;
  return true;
}

std::optional<WlanBitTiming> WlanBitTimingCode(std::uint32_t baud) {
  const bool flag = baud & kBaudFlag;
  if (baud & kBaudIsCode) return WlanBitTiming{baud, flag};
  if ((baud & kBaudIndex) >= kBitTimingCodes.size()) return std::nullopt;
  return WlanBitTiming{kBitTimingCodes[baud & kBaudIndex], flag};
}

std::uint32_t WlanCodeToBaud(WlanBitTiming timing) {
  const auto known = std::ranges::find(kBitTimingCodes, timing.code);
  if (known == kBitTimingCodes.end()) return timing.code;
  return static_cast<std::uint32_t>(known - kBitTimingCodes.begin()) |
         (timing.flag ? kBaudFlag : 0);
}

}  // namespace norvalib::wlan
