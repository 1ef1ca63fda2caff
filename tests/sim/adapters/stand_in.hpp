#pragma once

// For the one source file of a stand-in library. Records are read and written by their offsets,
// so that they owe nothing to the declarations under test.

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/compiler.hpp"
#include "sim/adapters/library_side.hpp"

#define STDCALL_ENTRY(result) extern "C" result NORVALIB_STDCALL
#define CDECL_ENTRY(result) extern "C" result NORVALIB_CDECL

/// One that must be there, and must not be called.
#define UNCALLED_ENTRY(name) \
  extern "C" void name() { std::abort(); }

namespace {

using norvalib::test::BusFrame;
using norvalib::test::LibrarySide;
using i8 = std::int8_t;
using u8 = std::uint8_t;
using i16 = std::int16_t;
using u16 = std::uint16_t;
using i32 = std::int32_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

/// Finds the bus, and notes the loading and the unloading as calls.
const struct Attachment {
  Attachment() {
    std::FILE* file = std::fopen(LibrarySide::kAddressFile, "rb");
    if (!file || std::fread(&bus, sizeof bus, 1, file) != 1) std::abort();
    std::fclose(file);
    bus->Call("load " STAND_IN_NAME);
  }
  ~Attachment() { bus->Call("unload"); }

  LibrarySide* bus = nullptr;
} attachment;

inline LibrarySide& Bus() { return *attachment.bus; }

NORVALIB_PRINTF(1, 2) inline i32 Call(const char* format, ...) {
  char text[256];
  std::va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  return Bus().Call(text);
}

inline i32 Number(const std::string& fact, i32 otherwise = 0) {
  return std::atoi(Bus().Fact(fact, std::to_string(otherwise)).c_str());
}

inline std::string Hex(const void* bytes, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    const u8 byte = static_cast<const u8*>(bytes)[i];
    text += {"0123456789ABCDEF"[byte >> 4], "0123456789ABCDEF"[byte & 15]};
  }
  return text;
}

template <class Field>
Field Get(const void* record, std::size_t offset = 0) {
  Field field;
  std::memcpy(&field, static_cast<const u8*>(record) + offset, sizeof field);
  return field;
}

template <class Field>
void Put(void* record, std::size_t offset, std::type_identity_t<Field> field) {
  std::memcpy(static_cast<u8*>(record) + offset, &field, sizeof field);
}

inline u32 GetBig(const u8* bytes, int count) {
  u32 value = 0;
  for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
  return value;
}

inline void PutBig(u8* bytes, int count, u32 value) {
  for (int i = count; i-- > 0; value >>= 8) bytes[i] = static_cast<u8>(value);
}

inline BusFrame FrameOf(u32 id, bool extended, bool remote, const void* data, u32 length) {
  BusFrame frame{id, static_cast<i32>(length), extended, remote};
  if (length > sizeof frame.data) std::abort();
  std::memcpy(frame.data, data, length);
  return frame;
}

inline u32 If(bool condition, u32 bits) { return condition ? bits : 0; }

/// Of an SJA1000-type controller at 16 MHz.
inline u32 BitRateOf(u32 btr0, u32 btr1) {
  return 8'000'000 / (((btr0 & 63) + 1) * (3 + (btr1 & 15) + (btr1 >> 4 & 7)));
}

}  // namespace
