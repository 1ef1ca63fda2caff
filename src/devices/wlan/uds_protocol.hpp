#pragma once

#include <array>
#include <string>

#include "base/byte_order.hpp"

// The services of ISO 14229 that the device's boot loader speaks. Fields are big-endian.

namespace norvalib::wlan::uds {

enum Service : std::uint8_t {
  SessionControl = 0x10,
  EcuReset = 0x11,
  ReadData = 0x22,
  SecurityAccess = 0x27,
  CommunicationControl = 0x28,
  WriteData = 0x2E,
  Routine = 0x31,
  Download = 0x34,
  Transfer = 0x36,
  TransferExit = 0x37,
  ControlFaultMemory = 0x85,
};

inline constexpr std::uint8_t kProgrammingSession = 0x02, kExtendedSession = 0x03;
inline constexpr std::uint8_t kHardReset = 0x01;
inline constexpr std::uint8_t kRequestSeed = 0x11, kSendKey = 0x12;
inline constexpr std::uint8_t kReceiveOnly = 0x01, kNormalMessages = 0x01;
inline constexpr std::uint8_t kFaultMemoryOff = 0x02;
inline constexpr std::uint8_t kStartRoutine = 0x01;
inline constexpr std::uint8_t kUncompressed = 0x00;

/// The formats of what follows: an address and a size of four bytes each, or a block id of two.
inline constexpr std::uint8_t kAddressAndSize = 0x44, kBlockIdOnly = 0x02;

enum RoutineId : std::uint16_t {
  CheckMemory = 0x0202,
  CheckPreconditions = 0x0203,
  EraseMemory = 0xFF00,
  CheckDependencies = 0xFF01,
};

struct DataId {
  std::uint8_t high, low;
};
inline constexpr DataId kFingerprint{0xF1, 0x5A};
inline constexpr DataId kApplicationVersion{0xF1, 0x81}, kDataVersions{0xF1, 0x82};
inline constexpr DataId kBootState{0xF1, 0xB0}, kBootRequest{0xF1, 0xBF};

/// Places in the responses to those identifiers.
inline constexpr std::size_t kDataAt = 3, kFirstVersionAt = 6, kSecondVersionAt = 26;

/// The service and the block counter.
inline constexpr std::size_t kTransferHeaderSize = 2;

using Response = std::array<std::uint8_t, 100>;

constexpr std::uint8_t PositiveResponseTo(std::uint8_t service) { return service + 0x40; }

constexpr bool IsResponsePending(Bytes response) {
  constexpr std::uint8_t kNegative = 0x7F, kPending = 0x78;
  return response.size() == 3 && response.front() == kNegative && response.back() == kPending;
}

/// The text at `offset`: up to its terminator, the end of the bytes, or 33 characters.
std::string VersionTextAt(Bytes bytes, std::size_t offset);

/// Up to four hexadecimal fields between dots, the first in the highest byte.
std::uint32_t VersionNumber(const std::string& text);

}  // namespace norvalib::wlan::uds
