#pragma once

#include <array>
#include <cstdint>

namespace norvalib {

/// A bit-rate value with bit 31 set holds a timing word of the user's; any other holds an index.
constexpr bool IsUserTiming(std::int32_t baud) { return baud < 0; }
constexpr std::uint8_t BaudIndexOf(std::int32_t baud) { return static_cast<std::uint8_t>(baud); }

/// BTR0 * 256 + BTR1.
constexpr std::uint16_t TimingWordOf(std::int32_t baud) { return static_cast<std::uint16_t>(baud); }

/// In bit/s, by index.
inline constexpr std::array<std::uint32_t, 8> kBitRates = {1'000'000, 800'000, 500'000, 250'000,
                                                           125'000,   100'000, 50'000,  20'000};

/// The timing words of an SJA1000-type controller at 16 MHz, by index; the ninth is 10 kbit/s.
inline constexpr std::array<std::uint16_t, 9> kSja1000Timings = {
    0x0014, 0x0016, 0x001C, 0x011C, 0x031C, 0x041C, 0x091C, 0x181C, 0x311C};

}  // namespace norvalib
