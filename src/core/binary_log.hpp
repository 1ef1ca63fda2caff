#pragma once

#include <optional>
#include <string>

#include "core/filter.hpp"
#include "platform/file.hpp"

namespace norvalib {

/// A record of a recording, as it stands in the file.
struct BinaryLogRecord {
  CanMessage frame;
  std::uint32_t tag;  ///< The channel on which the frame was distributed.
};
static_assert(sizeof(BinaryLogRecord) == 24 && std::endian::native == std::endian::little);

/// A recording, open for writing or for replay. For one thread at a time.
class CBinaryLog {
 public:
  struct Summary {
    std::uint32_t record_count;
    Net net_base;  ///< The first net of the recorded device.
  };

  bool IsLogFileOpen() const { return static_cast<bool>(file_); }
  void CloseLogFile() { file_ = {}; }

  /// The comment of the next new file, or of the one being replayed. At most 1023 characters.
  void SetComment(std::u16string_view comment);
  const std::u16string& GetComment() const { return comment_; }

  /// Replaces the file and writes its header. ErrFileOpen; ErrLogFile when the header does not fit.
  Result OpenForRecord(const std::u16string& path, Net net_base);

  /// Writes all the records or, with ErrGeneral, none. ErrLogFile when no file is open.
  Result RecordMessages(std::span<const BinaryLogRecord> records);

  std::uint64_t GetRecordCount() const { return record_count_; }

  /// ErrFileOpen; ErrLogFile for a bad header.
  Result OpenForReplay(const std::u16string& path, std::uint32_t first_record, Summary& summary);

  /// Reads as many records as `frames` has room for, keeps those that the filter accepts, and sets
  /// `count` to their number. ErrNoMessage when the file ended with none kept; ErrLogFile.
  Result ReadRecords(std::span<CanMessage> frames, std::uint32_t& count, const CFilter& filter,
                     Net selector);

 private:
  std::optional<Net> ReadLogHeader();
  std::size_t ReadWholeRecords(std::span<BinaryLogRecord> records);

  File file_;
  std::u16string comment_;
  std::uint64_t record_count_ = 0;
  std::uint64_t position_ = 0;  ///< Of the next record.
};

}  // namespace norvalib
