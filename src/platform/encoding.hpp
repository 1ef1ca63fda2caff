#pragma once

#include <string>
#include <string_view>

// Narrow text is in the ANSI code page on Windows and UTF-8 on Linux. Wide text is UTF-16 on
// Windows and UTF-32 on Linux. Files and the shared section hold UTF-16.

namespace norvalib {

std::u16string ToUtf16(std::string_view text);
std::u16string ToUtf16(std::wstring_view text);
std::string ToNarrow(std::u16string_view text);
std::wstring ToWide(std::u16string_view text);

}  // namespace norvalib
