#include "devices/usb/command_queue.hpp"

#include <utility>

namespace norvalib::usb {

void DravusCommandRing::Clear() {
  const std::lock_guard lock(mutex_);
  read_ = write_ = 0;
}

bool DravusCommandRing::Push(const DravusCommand& command) {
  const std::lock_guard lock(mutex_);
  const std::size_t next = (write_ + 1) % kSlots;
  if (next == read_) return false;
  slots_[std::exchange(write_, next)] = command;
  return true;
}

std::optional<DravusCommand> DravusCommandRing::Pop() {
  const std::lock_guard lock(mutex_);
  if (read_ == write_) return std::nullopt;
  return slots_[std::exchange(read_, (read_ + 1) % kSlots)];
}

bool DravusCommandRing::IsNotEmpty() const {
  const std::lock_guard lock(mutex_);
  return read_ != write_;
}

bool DravusCommandRing::IsFull() const {
  const std::lock_guard lock(mutex_);
  return (write_ + 1) % kSlots == read_;
}

void DravusReplyTable::Clear() {
  const std::lock_guard lock(mutex_);
  slots_.fill(std::nullopt);
}

void DravusReplyTable::Forget(std::uint8_t code) {
  const std::lock_guard lock(mutex_);
  slots_[code].reset();
}

void DravusReplyTable::File(const DravusReply& reply) {
  const std::lock_guard lock(mutex_);
  slots_[reply[0]] = reply;
}

std::optional<DravusReply> DravusReplyTable::Find(std::uint8_t code) const {
  const std::lock_guard lock(mutex_);
  return slots_[code];
}

}  // namespace norvalib::usb
