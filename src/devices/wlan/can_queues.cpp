#include "devices/wlan/can_queues.hpp"

#include <cstring>
#include <utility>

namespace norvalib::wlan {
namespace {

constexpr std::size_t kTransmitBacklog = 256;
constexpr std::size_t kDeviceCapacity = 240;

}  // namespace

bool CanQueues::Queue::Pop(__SELVARA_CAN& record) {
  if (Size() == 0) return false;
  record = records_[taken_++];
  if (taken_ >= Size()) {
    records_.erase(records_.begin(), records_.begin() + taken_);
    taken_ = 0;
  }
  return true;
}

void CanQueues::AddReceived(Source source, Bytes records) {
  if (records.empty()) return;
  {
    const std::lock_guard lock(mutex_);
    for (; records.size() >= kRecordSize; records = records.subspan(kRecordSize)) {
      __SELVARA_CAN record;
      std::memcpy(&record, records.data(), kRecordSize);
      if (source == Source::Bus && std::exchange(loss_untold_, false)) record.info |= kInfoLost;
      Of(source).Push(record);
    }
  }
  arrived_.Set();
}

void CanQueues::MarkLoss() {
  const std::lock_guard lock(mutex_);
  loss_untold_ = true;
}

bool CanQueues::TakeReceived(Source source, __SELVARA_CAN& record) {
  const std::lock_guard lock(mutex_);
  return Of(source).Pop(record);
}

void CanQueues::AddTransmit(const __SELVARA_CAN& record) {
  const std::lock_guard lock(mutex_);
  transmit_.Push(record);
  if (transmit_.Size() > kTransmitBacklog) accepts_more_ = false;
}

bool CanQueues::AcceptsMore() {
  const std::lock_guard lock(mutex_);
  return accepts_more_;
}

std::size_t CanQueues::TakeTransmit(std::span<__SELVARA_CAN, kMaxRecordsPerFrame> batch) {
  const std::lock_guard lock(mutex_);
  std::size_t count = 0;
  while (count < batch.size() && fill_level_ + count < kDeviceCapacity &&
         transmit_.Pop(batch[count])) {
    ++count;
  }
  if (transmit_.Size() < kTransmitBacklog) accepts_more_ = true;
  return count;
}

void CanQueues::SetFillLevel(std::uint8_t level) {
  const std::lock_guard lock(mutex_);
  fill_level_ = level;
}

void CanQueues::ResetFlowControl() {
  const std::lock_guard lock(mutex_);
  fill_level_ = 0;
  accepts_more_ = true;
}

void CanQueues::DropBusTraffic() {
  const std::lock_guard lock(mutex_);
  received_ = {};
  transmit_ = {};
  loss_untold_ = false;
}

}  // namespace norvalib::wlan
