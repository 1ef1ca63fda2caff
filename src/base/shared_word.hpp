#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

// The building blocks of the shared section. Any user may write the section, so what is read there
// is read once, and checked before it indexes or sizes anything.

namespace norvalib {

using SharedByte = std::atomic<std::uint8_t>;
using SharedWord = std::atomic<std::uint32_t>;
using SharedInt = std::atomic<std::int32_t>;
using SharedLong = std::atomic<std::uint64_t>;

static_assert(SharedLong::is_always_lock_free, "a lock would not reach across processes");

/// A text of at most `MaxLength` characters. Longer ones are cut.
template <std::size_t MaxLength>
class SharedText {
 public:
  void Store(std::string_view text) {
    for (std::size_t i = 0; i < letters_.size(); ++i) {
      letters_[i].store(i < std::min(text.size(), MaxLength) ? text[i] : '\0',
                        std::memory_order_release);
    }
  }

  /// Does not rely on a terminator.
  std::string Load() const {
    std::string text;
    for (std::size_t i = 0; i < MaxLength; ++i) {
      const char letter = letters_[i];
      if (letter == '\0') break;
      text += letter;
    }
    return text;
  }

 private:
  std::array<std::atomic<char>, MaxLength + 1> letters_;
};

/// A plain record of 32-bit words. Each word is read and written whole, the record is not.
template <class Record>
class SharedRecord {
 public:
  void Store(const Record& record) {
    const auto plain = std::bit_cast<Plain>(record);
    for (std::size_t i = 0; i < kWords; ++i) words_[i].store(plain[i], std::memory_order_release);
  }

  Record Load() const {
    Plain plain;
    for (std::size_t i = 0; i < kWords; ++i) plain[i] = words_[i];
    return std::bit_cast<Record>(plain);
  }

 private:
  static constexpr std::size_t kWords = sizeof(Record) / sizeof(std::uint32_t);
  using Plain = std::array<std::uint32_t, kWords>;

  std::array<SharedWord, kWords> words_;
};

/// Up to `Capacity` records. The count is raised last, so a reader never sees half an entry.
template <class Record, std::size_t Capacity>
class SharedList {
 public:
  std::size_t Size() const { return std::min<std::size_t>(count_, Capacity); }
  bool Empty() const { return count_ == 0; }
  bool Full() const { return count_ >= Capacity; }

  /// `position` is below a value that Size has given.
  Record operator[](std::size_t position) const { return entries_[position].Load(); }

  /// False when the list is full.
  bool Append(const Record& record) {
    const std::uint32_t count = count_;
    if (count >= Capacity) return false;
    entries_[count].Store(record);
    count_ = count + 1;
    return true;
  }

  /// The last entry takes the place of the removed one.
  void Remove(std::size_t position) {
    const std::size_t size = Size();
    if (position >= size) return;
    entries_[position].Store(entries_[size - 1].Load());
    count_ = static_cast<std::uint32_t>(size - 1);
  }

  void Clear() { count_ = 0; }

 private:
  SharedWord count_;
  std::array<SharedRecord<Record>, Capacity> entries_;
};

template <class Word, std::size_t Size>
void ClearWords(std::array<std::atomic<Word>, Size>& words) {
  for (auto& word : words) word.store(0, std::memory_order_release);
}

}  // namespace norvalib
