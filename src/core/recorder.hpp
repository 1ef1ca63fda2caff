#pragma once

#include <bitset>
#include <mutex>

#include "core/binary_log.hpp"

namespace norvalib {

/// A device's recording: one file, open for as long as any handle records. Frames are in the file
/// before any handle can read them. Thread-safe.
class Recorder {
 public:
  /// A later handle joins the open file. ErrGeneral when the slot records already. A failed start
  /// leaves no trace.
  Result StartRecording(Slot slot, const std::u16string& path, Net net_base);

  /// ErrGeneral when the slot does not record.
  Result StopRecording(Slot slot);

  void SetRecordingComment(std::u16string_view comment);
  std::u16string GetRecordingComment();

  /// Both do nothing while nobody records, and ignore a failure to write.
  void Record(Frames frames, Channel channel);
  void RecordPairs(Frames first, Channel first_channel, Frames second, Channel second_channel);

 private:
  template <class RecordAt>
  void Write(std::size_t count, RecordAt record_at);

  std::atomic<bool> active_{false};
  std::mutex mutex_;
  std::bitset<kSlotCount> recording_;
  CBinaryLog log_;
};

}  // namespace norvalib
