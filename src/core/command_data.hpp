#pragma once

#include <cstring>
#include <type_traits>

#include "base/command_block.hpp"

// Records that travel in CmdData.

namespace norvalib {

static_assert(sizeof(st_wlanconf) == 96 && sizeof(st_wififilter) == 20 &&
              sizeof(st_wifilogging) == 436);

template <class Record>
concept FitsCommandData = std::is_trivially_copyable_v<Record> &&
                          sizeof(Record) <= sizeof(CommandBlock::CmdData);

template <FitsCommandData Record>
void PutData(CommandBlock& command, const Record& record) {
  std::memcpy(command.CmdData.data(), &record, sizeof record);
}

template <FitsCommandData Record>
Record DataAs(const CommandBlock& command) {
  Record record;
  std::memcpy(&record, command.CmdData.data(), sizeof record);
  return record;
}

/// The longest name of a log on the WLAN device.
inline constexpr std::size_t kMaxDeviceLogNameLength = 10;

/// The most characters that travel in CmdWideText.
inline constexpr std::size_t kMaxWideTextLength = 1024;

}  // namespace norvalib
