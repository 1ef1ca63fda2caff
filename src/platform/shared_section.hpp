#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace norvalib {

/// Windows' page protection for memory that is read and written.
inline constexpr std::uint32_t kPageReadWrite = 0x04;

/// Memory that every process of the machine can reach by name. It starts out zero, and exists for
/// as long as some process holds it or a view of it.
class SharedSection {
 public:
  SharedSection() = default;

  /// A section of that name that exists is opened as it is. Empty on failure.
  static SharedSection Create(const std::string& name, std::uint64_t size,
                              std::uint32_t protection = kPageReadWrite);
  static SharedSection Open(const std::string& name);

  explicit operator bool() const { return object_ != nullptr; }

  /// Whether the section was there before this object.
  bool Existed() const { return existed_; }

  /// A writable view of the first `size` bytes; null on failure or when the section is smaller.
  std::shared_ptr<void> Map(std::size_t size) const;

 private:
  std::shared_ptr<void> object_;
  bool existed_ = true;
};

}  // namespace norvalib
