#pragma once

#include <optional>
#include <string_view>

#include "base/byte_order.hpp"
#include "firmware/hex_segment.hpp"

// Pieces of the lines of both text formats.

namespace norvalib {

/// The digits up to the first character that is none.
std::uint8_t HexValue(std::string_view digits);

/// `count` bytes of two digits each, from character `first` on. None when the line is too short.
std::optional<std::vector<std::uint8_t>> HexField(std::string_view line, std::size_t first,
                                                  std::size_t count);

std::uint8_t SumOf(Bytes bytes);

/// Appends a record, unless it would reach beyond the last address.
HexResult AppendRecord(HexSegments& records, std::uint64_t address, Bytes data);

}  // namespace norvalib
