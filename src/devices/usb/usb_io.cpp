#include "devices/usb/usb_io.hpp"

namespace norvalib::usb {

StatusClass Classify(UsbStatus status) {
  constexpr UsbStatus kLastBusError{0xE0000013};
  constexpr UsbStatus kNoBusError{0xE000000E};
  switch (status) {
    case UsbStatus::Ok: return StatusClass::Success;
    case UsbStatus::Timeout: return StatusClass::Timeout;
    case UsbStatus::DeviceRemoved:
    case UsbStatus::DeviceGone: return StatusClass::DeviceGone;
    case UsbStatus::WriteAgain: return StatusClass::WriteAgain;
    default:
      return status >= UsbStatus::BadCrc && status <= kLastBusError && status != kNoBusError
                 ? StatusClass::TransferError
                 : StatusClass::Failure;
  }
}

UsbStatus CUsbIo::Open(std::size_t instance) {
  Close();
  if (instance >= device_list_.size()) return UsbStatus::NoSuchInstance;
  const UsbStatus status = hardware_.OpenUsbDevice(device_list_[instance], device_);
  if (status == UsbStatus::Ok) path_ = device_list_[instance];
  return status;
}

UsbStatus CUsbIo::CyclePort() {
  if (!device_) return UsbStatus::Failed;
  Close();
  return hardware_.CycleUsbPort(path_);
}

UsbStatus CUsbIo::ResetAndConfigure() {
  constexpr Millis kResetTime = 100ms;
  if (!device_) return UsbStatus::Failed;
  device_->Reset();
  hardware_.Pause(kResetTime);
  return device_->Configure();
}

UsbStatus CUsbIo::WithdrawConfiguration() {
  const UsbStatus status = device_ ? device_->Unconfigure() : UsbStatus::Failed;
  return status == UsbStatus::NotResponding ? CyclePort() : status;
}

UsbTransfer CUsbIo::GetDescriptor(UsbDescriptorType type, std::uint8_t index, MutableBytes buffer) {
  return device_ ? device_->ReadDescriptor(type, index, buffer) : UsbTransfer{UsbStatus::Failed};
}

std::unique_ptr<UsbPipe> CUsbIo::OpenPipe(std::uint8_t endpoint) {
  return device_ ? device_->OpenPipe(endpoint) : nullptr;
}

bool CUsbIoPipe::Bind(CUsbIo& device, std::uint8_t endpoint) {
  const std::lock_guard lock(mutex_);
  pipe_ = device.OpenPipe(endpoint);
  return pipe_ != nullptr;
}

void CUsbIoPipe::Close() {
  const std::lock_guard lock(mutex_);
  pipe_.reset();
}

void CUsbIoPipe::Reset() const {
  if (const auto pipe = Bound()) pipe->Reset();
}

void CUsbIoPipe::Abort() const {
  if (const auto pipe = Bound()) pipe->Abort();
}

UsbStatus CUsbIoPipe::Write(Bytes bytes, Millis limit) const {
  const auto pipe = Bound();
  return pipe ? pipe->Write(bytes, limit) : UsbStatus::DeviceGone;
}

UsbTransfer CUsbIoPipe::Read(MutableBytes buffer, Millis limit) const {
  const auto pipe = Bound();
  if (!pipe) return {UsbStatus::DeviceGone};
  pipe->SubmitRead(buffer);
  const UsbTransfer transfer = pipe->AwaitRead(limit);
  if (transfer.status != UsbStatus::Timeout) return transfer;
  pipe->Abort();
  const UsbTransfer late = pipe->AwaitRead(kForever);
  return late.status == UsbStatus::Ok ? late : transfer;
}

UsbStatus CUsbIoPipe::WriteOrReset(Bytes bytes, Millis limit) const {
  return ResetIfStuck(Write(bytes, limit));
}

UsbStatus CUsbIoPipe::ReadOrReset(MutableBytes buffer, Millis limit) const {
  return ResetIfStuck(Read(buffer, limit).status);
}

std::shared_ptr<UsbPipe> CUsbIoPipe::Bound() const {
  const std::lock_guard lock(mutex_);
  return pipe_;
}

UsbStatus CUsbIoPipe::ResetIfStuck(UsbStatus status) const {
  if (status == UsbStatus::EndpointHalted || status == UsbStatus::Timeout) Reset();
  return status;
}

ReadPool::ReadPool(const CUsbIoPipe& pipe, const Layout& layout)
    : pipe_(pipe.Bound()), layout_(layout), storage_(layout.buffers * layout.buffer_size) {}

ReadPool::~ReadPool() {
  if (HasPending()) pipe_->Abort();
  while (HasPending()) Await(kForever);
}

void ReadPool::SubmitAll() {
  while (pipe_ && pending_ < layout_.buffers) {
    const MutableBytes buffer = Buffer(oldest_ + pending_++);
    std::ranges::fill(buffer, layout_.fill);
    pipe_->SubmitRead(buffer);
  }
}

ReadPool::Completion ReadPool::Await(Millis limit) {
  if (!HasPending()) return {{UsbStatus::DeviceGone}};
  const Completion completion{pipe_->AwaitRead(limit), Buffer(oldest_)};
  if (completion.transfer.status != UsbStatus::Timeout) {
    oldest_ = (oldest_ + 1) % layout_.buffers;
    --pending_;
  }
  return completion;
}

MutableBytes ReadPool::Buffer(std::size_t position) {
  return std::span(storage_).subspan(position % layout_.buffers * layout_.buffer_size,
                                     layout_.buffer_size);
}

}  // namespace norvalib::usb
