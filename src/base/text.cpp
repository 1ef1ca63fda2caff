#include "base/text.hpp"

#include <array>
#include <cstdio>

namespace norvalib {

std::string Format(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::string text = FormatList(format, arguments);
  va_end(arguments);
  return text;
}

std::string FormatList(const char* format, std::va_list arguments) {
  constexpr std::size_t kMaxLength = 1024;
  std::array<char, kMaxLength + 1> text;
  return std::vsnprintf(text.data(), text.size(), format, arguments) < 0 ? "" : text.data();
}

std::string HexBytes(std::span<const std::uint8_t> bytes, std::string_view after) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  std::string text;
  for (const std::uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
    text += after;
  }
  return text;
}

}  // namespace norvalib
