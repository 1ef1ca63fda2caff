/*
 * Converts between encodings with iconv, through one template that the four public functions call
 * with their encoding names.
 */
#include "platform/encoding.hpp"

#include <iconv.h>

#include <bit>

namespace norvalib {
namespace {

// The encoding names below say little-endian, and ToWide needs 4-byte units.
static_assert(std::endian::native == std::endian::little && sizeof(wchar_t) == 4);

/// Whatever is no character in the source becomes a '?'.
template <class To, class From>
std::basic_string<To> Convert(const char* to, const char* from, std::basic_string_view<From> text) {
  // The worst case is UTF-16 to UTF-8, where one unit can become 3 bytes; a surrogate pair needs
  // only 4 for its two.
  constexpr std::size_t kMostUnitsPerUnit = 3;
  const auto failed = static_cast<std::size_t>(-1);
  iconv_t converter = iconv_open(to, from);
  if (reinterpret_cast<std::size_t>(converter) == failed) return {};

  std::basic_string<To> result(text.size() * kMostUnitsPerUnit, To{});
  char* in = reinterpret_cast<char*>(const_cast<From*>(text.data()));
  char* out = reinterpret_cast<char*>(result.data());
  std::size_t in_left = text.size() * sizeof(From);
  std::size_t out_left = result.size() * sizeof(To);
  while (in_left > 0 && iconv(converter, &in, &in_left, &out, &out_left) == failed) {
    *reinterpret_cast<To*>(out) = To{'?'};
    in += sizeof(From);
    in_left -= sizeof(From);
    out += sizeof(To);
    out_left -= sizeof(To);
  }
  iconv_close(converter);
  result.resize(result.size() - out_left / sizeof(To));
  return result;
}

}  // namespace

std::u16string ToUtf16(std::string_view text) {
  return Convert<char16_t>("UTF-16LE", "UTF-8", text);
}

std::u16string ToUtf16(std::wstring_view text) {
  return Convert<char16_t>("UTF-16LE", "WCHAR_T", text);
}

std::string ToNarrow(std::u16string_view text) { return Convert<char>("UTF-8", "UTF-16LE", text); }

std::wstring ToWide(std::u16string_view text) {
  return Convert<wchar_t>("WCHAR_T", "UTF-16LE", text);
}

}  // namespace norvalib
