#pragma once

#include <string>

#include "firmware/hex_segment.hpp"

namespace norvalib {

/// The stages of a load, by their bit in HexOptions::log_flags.
enum class HexStage { Unsorted, Sorted, Combined, JoinedInBlocks, Aligned, Padded, Final };

/// Writes the list into a file in the current folder, named after the image and the stage, if the
/// flags ask for that stage. False when the file cannot be made.
bool DumpSegments(const HexSegments& segments, HexStage stage, std::uint8_t log_flags,
                  const std::string& image_path);

}  // namespace norvalib
