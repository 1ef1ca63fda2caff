#pragma once

#include <span>
#include <string_view>

#include "firmware/hex_segment.hpp"

// The two text formats. Each reader appends one segment per data record, in the order of the lines.

namespace norvalib {

using TextLines = std::span<const std::string_view>;

HexResult ReadIntelHex(TextLines lines, HexSegments& records);
HexResult ReadMotorolaS(TextLines lines, HexSegments& records);

}  // namespace norvalib
