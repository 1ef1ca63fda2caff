#pragma once

#include <array>

#include "base/byte_order.hpp"
#include "base/can.hpp"

// What the conversions between frames and the libraries' records have in common.

namespace norvalib {

using DataBytes = std::array<std::uint8_t, kMaxDataLength>;

/// For most libraries any bit of the type byte asks for a 29-bit identifier.
constexpr bool HasAnyType(const CanMessage& frame) { return frame.type != 0; }

constexpr std::uint8_t LengthOf(const CanMessage& frame) {
  return static_cast<std::uint8_t>(DataOf(frame).size());
}

/// The data bytes, followed by zeros.
constexpr DataBytes PaddedData(const CanMessage& frame) {
  DataBytes data{};
  std::ranges::copy(DataOf(frame), data.begin());
  return data;
}

constexpr std::uint32_t BitsIf(bool condition, std::uint32_t bits) { return condition ? bits : 0; }

struct FrameKind {
  bool extended = false;
  bool remote = false;
  bool echo = false;
  bool error = false;
};

/// A length above 8 is taken as 8, and no more bytes are read than that. Null data read as zeros.
constexpr CanMessage MakeFrame(std::uint32_t id, FrameKind kind, const std::uint8_t* data,
                               std::size_t length, std::uint32_t timestamp = 0) {
  CanMessage frame{.id = id, .rtr = kind.remote, .timestamp = timestamp};
  frame.type =
      static_cast<std::uint8_t>(BitsIf(kind.extended, CanTypeExtended) |
                                BitsIf(kind.echo, CanTypeEcho) | BitsIf(kind.error, CanTypeError));
  TakeData(frame, length, data);
  return frame;
}

}  // namespace norvalib
