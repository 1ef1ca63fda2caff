#include "base/text_file.hpp"

namespace norvalib {
namespace {

constexpr std::size_t kChunkSize = 64 * 1024;
constexpr std::uint8_t kEndOfText = 0x1A;

}  // namespace

std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path) {
  File file = File::Open(path, File::Mode::Read);
  const auto size = file.Size();
  if (!size || *size > std::vector<std::uint8_t>().max_size()) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(*size));
  if (file.Read(std::as_writable_bytes(std::span(bytes))) != bytes.size()) return std::nullopt;
  return bytes;
}

std::string AsText(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (const std::uint8_t byte : bytes) {
    if (byte == kEndOfText) break;
    if (byte == '\n' && text.ends_with('\r')) text.pop_back();
    text += static_cast<char>(byte);
  }
  return text;
}

std::optional<std::string> ReadTextFile(const std::string& path) {
  const auto bytes = ReadWholeFile(path);
  if (!bytes) return std::nullopt;
  return AsText(*bytes);
}

std::vector<std::string_view> SplitLines(std::string_view text, std::size_t most) {
  std::vector<std::string_view> lines;
  while (!text.empty() && lines.size() < most) {
    lines.push_back(text.substr(0, text.find('\n')));
    text.remove_prefix(std::min(lines.back().size() + 1, text.size()));
  }
  return lines;
}

void TextWriter::Write(std::string_view text) {
  for (const char letter : text) {
    if (letter == '\n') pending_ += '\r';
    pending_ += letter;
  }
  if (pending_.size() >= kChunkSize) Flush();
}

void TextWriter::Flush() {
  if (!pending_.empty()) file_.Write(pending_);
  pending_.clear();
}

}  // namespace norvalib
