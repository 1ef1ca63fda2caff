#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.hpp"

// Text files have Windows' conventions on both targets.

namespace norvalib {

/// Every byte of the file. Empty when it cannot be read to its end: half an image is never flashed.
std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path);

/// The bytes as Windows' text mode reads them: CR LF becomes LF, and a byte 0x1A ends the text.
std::string AsText(std::span<const std::uint8_t> bytes);

/// The file as Windows' text mode gives it (see AsText).
std::optional<std::string> ReadTextFile(const std::string& path);

/// The first `most` lines, without their line feeds. They refer into `text`.
std::vector<std::string_view> SplitLines(std::string_view text,
                                         std::size_t most = static_cast<std::size_t>(-1));

/// Writes a text file, each LF as CR LF. What cannot be written is lost.
class TextWriter {
 public:
  TextWriter(const std::string& path, File::Mode mode) : file_(File::Open(path, mode)) {}
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;
  ~TextWriter() { Flush(); }

  explicit operator bool() const { return static_cast<bool>(file_); }

  void Write(std::string_view text);
  void Flush();

 private:
  File file_;
  std::string pending_;
};

}  // namespace norvalib
