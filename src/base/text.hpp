#pragma once

#include <algorithm>
#include <cstdarg>
#include <span>
#include <string>
#include <string_view>

#include "platform/compiler.hpp"

namespace norvalib {

/// As printf, cut after 1024 characters.
std::string Format(const char* format, ...) NORVALIB_PRINTF(1, 2);
std::string FormatList(const char* format, std::va_list arguments) NORVALIB_PRINTF(1, 0);

/// Two upper-case digits for each byte, each pair followed by `after`.
std::string HexBytes(std::span<const std::uint8_t> bytes, std::string_view after = "");

/// Removes one line feed from the end, if there is one.
inline void StripTrailingNewline(std::string& text) {
  if (text.ends_with('\n')) text.pop_back();
}

/// The text in a fixed field: up to its terminator, or all of the field when it has none.
template <class Field>
auto TextIn(const Field& field) {
  using Letter = std::remove_cvref_t<decltype(*std::begin(field))>;
  return std::basic_string<Letter>(std::begin(field), std::ranges::find(field, Letter{}));
}

/// Fills a fixed field with as much of the text as leaves room for a terminator, then with zeros.
template <class Field, class Text>
void StoreText(Field& field, const Text& text) {
  const std::size_t length = std::min(text.size(), std::size(field) - 1);
  std::fill(std::copy_n(text.begin(), length, std::begin(field)), std::end(field), 0);
}

}  // namespace norvalib
