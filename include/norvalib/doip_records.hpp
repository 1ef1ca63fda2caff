// The records that CDoIPClient takes and gives.
#pragma once

#include <cstdint>

/// A device that has answered the discovery. All three addresses are in network byte order.
struct DO_IP_ENTITY {
  std::uint32_t device_address;
  std::uint32_t local_address;  ///< Of the interface on which it answered.
  std::uint16_t logical_address;
  std::uint8_t further_action;
  std::uint8_t sync_status;
  char vin[17];  ///< Not terminated.
  std::uint8_t eid[6];
  std::uint8_t gid[6];
  std::uint8_t reserved[3];
};

// These are byte for byte what travels.
#pragma pack(push, 1)

struct __SELVARA_CAN {
  std::uint32_t id;  ///< Bit 31 marks a 29-bit identifier.

  /// Bits 0 to 3 are the length. From the device also: 0x20 a frame was lost before this one, 0x40
  /// echo, 0x80 remote frame.
  std::uint8_t info;
  std::uint8_t timestamp[4];  ///< From the device: microseconds, highest byte first.
  std::uint8_t data[8];
};

struct __SELVARA_INIT_REQ {
  std::uint8_t command;  ///< The caller sets it to 4.
  std::uint32_t bit_timing;
  std::uint8_t flag;
};

struct __SELVARA_SET_CAN_PARAMETER_REQ {
  std::uint8_t command;  ///< The caller sets it to 12.
  std::uint32_t bit_timing;
  std::uint8_t flag;
};

struct __SELVARA_GET_CAN_PARAMETER_RES {
  std::uint8_t command;
  std::uint8_t status;
  std::uint32_t bit_timing;
  std::uint8_t flag;
};

#pragma pack(pop)
