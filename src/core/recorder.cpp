#include "core/recorder.hpp"

namespace norvalib {

Result Recorder::StartRecording(Slot slot, const std::u16string& path, Net net_base) {
  const std::lock_guard lock(mutex_);
  if (recording_[slot]) return ErrGeneral;
  if (recording_.none()) {
    if (const Result result = log_.OpenForRecord(path, net_base); result != CanOk) return result;
  }
  recording_.set(slot);
  active_ = true;
  return CanOk;
}

Result Recorder::StopRecording(Slot slot) {
  const std::lock_guard lock(mutex_);
  if (!recording_[slot]) return ErrGeneral;
  recording_.reset(slot);
  active_ = recording_.any();
  if (!active_) log_.CloseLogFile();
  return CanOk;
}

void Recorder::SetRecordingComment(std::u16string_view comment) {
  const std::lock_guard lock(mutex_);
  log_.SetComment(comment);
}

std::u16string Recorder::GetRecordingComment() {
  const std::lock_guard lock(mutex_);
  return log_.GetComment();
}

template <class RecordAt>
void Recorder::Write(std::size_t count, RecordAt record_at) {
  if (!active_) return;
  const std::lock_guard lock(mutex_);
  std::array<BinaryLogRecord, 512> chunk;
  for (std::size_t done = 0; done < count;) {
    const auto records = std::span(chunk).first(std::min(count - done, chunk.size()));
    for (BinaryLogRecord& record : records) record = record_at(done++);
    log_.RecordMessages(records);
  }
}

void Recorder::Record(Frames frames, Channel channel) {
  Write(frames.size(), [&](std::size_t i) { return BinaryLogRecord{frames[i], channel}; });
}

void Recorder::RecordPairs(Frames first, Channel first_channel, Frames second,
                           Channel second_channel) {
  Write(2 * first.size(), [&](std::size_t i) {
    return i % 2 == 0 ? BinaryLogRecord{first[i / 2], first_channel}
                      : BinaryLogRecord{second[i / 2], second_channel};
  });
}

}  // namespace norvalib
