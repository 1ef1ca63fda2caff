#include "core/binary_log.hpp"

#include <vector>

#include "base/byte_order.hpp"
#include "base/text.hpp"

namespace norvalib {
namespace {

using Magic = std::array<char, 10>;
using CommentField = std::array<char16_t, 1024>;

constexpr Magic kMagic = {'Q', 'Z', '_', 'A', 'P', 'I', '_', 'B', 'I', 'N'};
constexpr std::uint32_t kVersion = 2;
constexpr std::uint32_t kFirstVersionWithNetBase = 2;
constexpr Net kNetBaseOfOlderFiles = 21;

std::vector<std::uint8_t> EncodeHeader(Net net_base, const std::u16string& comment) {
  CommentField field;
  StoreText(field, comment);
  std::vector<std::uint8_t> header(kMagic.begin(), kMagic.end());
  AppendLittle<std::uint32_t>(header, kVersion);
  AppendLittle<std::uint32_t>(header, net_base);
  AppendLittle<std::uint32_t>(header, sizeof field);
  for (const char16_t letter : field) AppendLittle<std::uint16_t>(header, letter);
  return header;
}

}  // namespace

void CBinaryLog::SetComment(std::u16string_view comment) {
  comment_ = comment.substr(0, CommentField().size() - 1);
}

Result CBinaryLog::OpenForRecord(const std::u16string& path, Net net_base) {
  CloseLogFile();
  File file = File::Open(path, File::Mode::Replace);
  if (!file) return ErrFileOpen;
  const auto header = EncodeHeader(net_base, comment_);
  if (!file.Write(std::as_bytes(std::span(header)))) return ErrLogFile;
  file_ = std::move(file);
  position_ = header.size();
  record_count_ = 0;
  return CanOk;
}

Result CBinaryLog::RecordMessages(std::span<const BinaryLogRecord> records) {
  if (!file_) return ErrLogFile;
  if (!file_.Write(std::as_bytes(records))) {
    file_.Truncate(position_);  // Half a record would garble all that follow it.
    return ErrGeneral;
  }
  position_ += records.size_bytes();
  record_count_ += records.size();
  return CanOk;
}

Result CBinaryLog::OpenForReplay(const std::u16string& path, std::uint32_t first_record,
                                 Summary& summary) {
  CloseLogFile();
  file_ = File::Open(path, File::Mode::Read);
  if (!file_) return ErrFileOpen;

  const auto net_base = ReadLogHeader();
  const auto size = file_.Size();
  const std::uint64_t header_size = position_;
  position_ += std::uint64_t{first_record} * sizeof(BinaryLogRecord);
  if (!net_base || !size || *size < header_size || !file_.Seek(position_)) {
    CloseLogFile();
    return ErrLogFile;
  }
  summary = {static_cast<std::uint32_t>((*size - header_size) / sizeof(BinaryLogRecord)),
             *net_base};
  return CanOk;
}

Result CBinaryLog::ReadRecords(std::span<CanMessage> frames, std::uint32_t& count,
                               const CFilter& filter, Net selector) {
  if (!file_) return ErrLogFile;
  if (frames.empty()) return ErrInvalidParameter;

  count = 0;
  std::array<BinaryLogRecord, 128> chunk;
  for (std::size_t left = frames.size(); left > 0;) {
    const std::size_t wanted = std::min(left, chunk.size());
    const std::size_t read = ReadWholeRecords(std::span(chunk).first(wanted));
    for (const auto& [frame, tag] : std::span(chunk).first(read)) {
      if (filter.ReplayFilterAccepts(frame, selector, tag)) frames[count++] = frame;
    }
    if (read < wanted) return count > 0 ? CanOk : ErrNoMessage;
    left -= read;
  }
  return CanOk;
}

std::optional<Net> CBinaryLog::ReadLogHeader() {
  position_ = 0;
  const auto read = [this](auto& field, std::size_t size) {
    position_ += size;
    return file_.Read(std::as_writable_bytes(std::span(&field, 1)).first(size)) == size;
  };

  Magic magic{};
  std::uint32_t version = 0;
  if (!read(magic, sizeof magic) || magic != kMagic || !read(version, sizeof version)) return {};
  Net net_base = kNetBaseOfOlderFiles;
  if (version >= kFirstVersionWithNetBase && !read(net_base, sizeof net_base)) return {};

  std::uint32_t length = 0;
  CommentField comment{};
  if (!read(length, sizeof length) || length > sizeof comment || !read(comment, length)) return {};
  comment_ = TextIn(comment);
  return net_base;
}

// The file may still be growing, so the beginning of a record is left for the next time.
std::size_t CBinaryLog::ReadWholeRecords(std::span<BinaryLogRecord> records) {
  const std::size_t bytes = file_.Read(std::as_writable_bytes(records));
  const std::size_t count = bytes / sizeof(BinaryLogRecord);
  position_ += count * sizeof(BinaryLogRecord);
  if (bytes % sizeof(BinaryLogRecord) != 0) file_.Seek(position_);
  return count;
}

}  // namespace norvalib
