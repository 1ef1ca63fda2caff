#pragma once

#include <mutex>

#include "devices/usb/command_protocol.hpp"

namespace norvalib::usb {

/// The commands that wait for the command pipe. Thread-safe.
class DravusCommandRing {
 public:
  void Clear();

  /// False when 31 commands wait.
  [[nodiscard]] bool Push(const DravusCommand& command);
  std::optional<DravusCommand> Pop();
  bool IsNotEmpty() const;
  bool IsFull() const;

 private:
  static constexpr std::size_t kSlots = 32;

  mutable std::mutex mutex_;
  std::array<DravusCommand, kSlots> slots_{};
  std::size_t read_ = 0, write_ = 0;
};

/// The last reply to each code. Thread-safe.
class DravusReplyTable {
 public:
  void Clear();
  void Forget(std::uint8_t code);
  void File(const DravusReply& reply);
  std::optional<DravusReply> Find(std::uint8_t code) const;

 private:
  mutable std::mutex mutex_;
  std::array<std::optional<DravusReply>, UINT8_MAX + 1> slots_;
};

}  // namespace norvalib::usb
