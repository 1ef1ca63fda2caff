// The EEPROM, and the challenge and answer that guard it.

#include "api/call.hpp"
#include "base/random.hpp"

using namespace norvalib;

namespace {

constexpr Millis kPenalty = 1s;
constexpr std::array<std::uint32_t, 3> kDefaultSecrets = {0x4E4F5231, 0x56414C32, 0x4C494233};

std::optional<std::uint32_t> LevelOf(std::uint32_t selector) {
  if (selector < CanEepromLevel1 || selector > CanEepromLevel3) return std::nullopt;
  return selector - CanEepromLevel1 + 1;
}

std::uint32_t AnswerTo(std::uint32_t challenge, std::uint32_t secret) {
  return std::rotl(challenge ^ secret, 13) * 0x9E3779B1 + secret;
}

void CloseAccess(HandleData& data) {
  data.EepromChallengeAnswer = 0;
  data.EepromAccessLevel = 0;
}

Result Refuse(HandleData& data, Result code) {
  CloseAccess(data);
  SleepFor(kPenalty);
  return code;
}

/// Neither the challenge nor its answer is 0, since that value asks for a challenge.
std::uint32_t DrawChallenge(HandleData& data, std::uint32_t level) {
  const std::uint32_t secret =
      ReadSetting("EepromSecret" + std::to_string(level), kDefaultSecrets[level - 1]);
  std::uint32_t challenge = 0;
  do {
    challenge = RandomInRange(1, UINT32_MAX);
  } while (AnswerTo(challenge, secret) == 0);
  data.EepromChallengeLevel = level;
  data.EepromChallengeAnswer = AnswerTo(challenge, secret);
  return challenge;
}

template <class Byte>
Result Access(Call call, Result (cIFC::*transfer)(std::uint32_t, std::span<Byte>),
              std::uint32_t address, std::int32_t length, Byte* buffer) {
  return call.OnObject([&](cIFC& ifc) -> Result {
    if (!buffer || length < 0 || length > CanEepromMaxLength) return ErrInvalidParameter;
    if (ifc.Data().EepromAccessLevel == 0) return ErrGeneral;
    return Serialised(ifc, [&] {
      const std::span data(buffer, static_cast<std::size_t>(length));
      return (ifc.*transfer)(address, data) == CanOk ? CanOk : ErrGeneral;
    });
  });
}

}  // namespace

NORVALIB_API canGetEepromAccess(uint32_t handle, uint32_t selector, uint32_t* value) {
  return Call(__func__, handle).OnEntries([&](HandleData& data) -> Result {
    const auto level = LevelOf(selector);
    if (!level) return Refuse(data, ErrInvalidParameter);
    if (!value) return ErrInvalidParameter;
    if (*value == 0) return Give(value, DrawChallenge(data, *level));
    if (*value != data.EepromChallengeAnswer || *level != data.EepromChallengeLevel) {
      return Refuse(data, ErrGeneral);
    }
    data.EepromAccessLevel = *level;
    return CanOk;
  });
}

NORVALIB_API canCloseEepromAccess(uint32_t handle) {
  return Call(__func__, handle).OnEntries([](HandleData& data) {
    CloseAccess(data);
    return CanOk;
  });
}

NORVALIB_API canReadEeprom(uint32_t handle, uint32_t address, int32_t length, uint8_t* buffer) {
  return Access(Call(__func__, handle), &cIFC::ReadEeprom, address, length, buffer);
}

NORVALIB_API canWriteEeprom(uint32_t handle, uint32_t address, int32_t length,
                            const uint8_t* buffer) {
  return Access(Call(__func__, handle), &cIFC::WriteEeprom, address, length, buffer);
}
