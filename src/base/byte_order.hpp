#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <vector>

// Fields of wire formats and files. The caller has checked that the field lies within the bytes.

namespace norvalib {

using Bytes = std::span<const std::uint8_t>;
using MutableBytes = std::span<std::uint8_t>;

template <std::unsigned_integral Word>
constexpr Word LoadBig(Bytes bytes, std::size_t offset = 0) {
  Word word = 0;
  for (std::size_t i = 0; i < sizeof(Word); ++i) word = Word(word << 8 | bytes[offset + i]);
  return word;
}

template <std::unsigned_integral Word>
constexpr Word LoadLittle(Bytes bytes, std::size_t offset = 0) {
  Word word = 0;
  for (std::size_t i = sizeof(Word); i-- > 0;) word = Word(word << 8 | bytes[offset + i]);
  return word;
}

/// The width is always named, as in `StoreBig<std::uint16_t>(bytes, 2, length)`.
template <std::unsigned_integral Word>
constexpr void StoreBig(MutableBytes bytes, std::size_t offset, std::type_identity_t<Word> word) {
  for (std::size_t i = 0; i < sizeof(Word); ++i) {
    bytes[offset + i] = std::uint8_t(word >> 8 * (sizeof(Word) - 1 - i));
  }
}

template <std::unsigned_integral Word>
constexpr void StoreLittle(MutableBytes bytes, std::size_t offset,
                           std::type_identity_t<Word> word) {
  for (std::size_t i = 0; i < sizeof(Word); ++i) bytes[offset + i] = std::uint8_t(word >> 8 * i);
}

template <std::unsigned_integral Word>
void AppendBig(std::vector<std::uint8_t>& bytes, std::type_identity_t<Word> word) {
  bytes.resize(bytes.size() + sizeof(Word));
  StoreBig<Word>(bytes, bytes.size() - sizeof(Word), word);
}

template <std::unsigned_integral Word>
void AppendLittle(std::vector<std::uint8_t>& bytes, std::type_identity_t<Word> word) {
  bytes.resize(bytes.size() + sizeof(Word));
  StoreLittle<Word>(bytes, bytes.size() - sizeof(Word), word);
}

}  // namespace norvalib
