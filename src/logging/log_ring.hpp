#pragma once

#include <mutex>
#include <optional>
#include <vector>

namespace norvalib {

/// The newest `capacity` - 1 records, in storage that is allocated once. Thread-safe.
template <class Record>
class CLogRing {
 public:
  explicit CLogRing(std::size_t capacity) : records_(capacity) {}

  /// A full ring loses its oldest record.
  void Push(Record record) {
    const std::lock_guard lock(mutex_);
    records_[write_] = std::move(record);
    write_ = Next(write_);
    if (write_ == read_) read_ = Next(read_);
  }

  /// The oldest record.
  std::optional<Record> Pop() {
    const std::lock_guard lock(mutex_);
    if (read_ == write_) return std::nullopt;
    Record& oldest = records_[read_];
    read_ = Next(read_);
    return std::move(oldest);
  }

  bool HasRecords() const {
    const std::lock_guard lock(mutex_);
    return read_ != write_;
  }

  std::size_t Capacity() const { return records_.size(); }

 private:
  std::size_t Next(std::size_t index) const { return (index + 1) % records_.size(); }

  mutable std::mutex mutex_;
  std::vector<Record> records_;
  std::size_t read_ = 0;
  std::size_t write_ = 0;
};

}  // namespace norvalib
