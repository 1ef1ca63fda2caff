#include "platform/encoding.hpp"

#include "platform/win32/windows.hpp"

namespace norvalib {

std::u16string ToUtf16(std::string_view text) {
  const int length = static_cast<int>(text.size());
  std::wstring wide(MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), length, wide.data(), static_cast<int>(wide.size()));
  return ToUtf16(wide);
}

std::u16string ToUtf16(std::wstring_view text) { return {text.begin(), text.end()}; }

std::string ToNarrow(std::u16string_view text) {
  const std::wstring wide = ToWide(text);
  const auto convert = [&](char* out, int size) {
    return WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), out, size,
                               nullptr, nullptr);
  };
  std::string narrow(convert(nullptr, 0), '\0');
  convert(narrow.data(), static_cast<int>(narrow.size()));
  return narrow;
}

std::wstring ToWide(std::u16string_view text) { return {text.begin(), text.end()}; }

}  // namespace norvalib
