#pragma once

#include <mutex>

#include "base/byte_order.hpp"
#include "platform/hardware.hpp"

namespace norvalib::usb {

/// What a pipe's thread does about the status of a transfer.
enum class StatusClass { Success, Timeout, DeviceGone, TransferError, WriteAgain, Failure };
StatusClass Classify(UsbStatus status);

/// The present devices of one interface class, and one of them while it is open. Not thread-safe.
class CUsbIo {
 public:
  CUsbIo(Hardware& hardware, const Guid& interface_class)
      : hardware_(hardware), interface_class_(interface_class) {}

  /// An instance number is a position in this list of paths.
  const std::vector<std::string>& DeviceList() const { return device_list_; }
  void RenewDeviceList() { device_list_ = hardware_.DeviceInterfacePaths(interface_class_); }

  /// Closes the device that was open. UsbStatus::NoSuchInstance past the end of the list.
  UsbStatus Open(std::size_t instance);
  void Close() { device_.reset(); }

  /// Of the device that was opened last.
  const std::string& Path() const { return path_; }

  /// Closes the device and has it enumerated anew. Its pipes must be closed.
  UsbStatus CyclePort();

  UsbStatus ResetAndConfigure();

  /// After UsbStatus::ConfigurationRefused. Cycles the port of a device that does not respond.
  UsbStatus WithdrawConfiguration();

  // As in UsbDevice. They fail while no device is open.
  UsbTransfer GetDescriptor(UsbDescriptorType type, std::uint8_t index, MutableBytes buffer);
  std::unique_ptr<UsbPipe> OpenPipe(std::uint8_t endpoint);

 private:
  Hardware& hardware_;
  const Guid interface_class_;
  std::vector<std::string> device_list_;
  std::string path_;
  std::unique_ptr<UsbDevice> device_;
};

/// One thread transfers at a time; any other may abort or close the pipe meanwhile. The transfers
/// of a closed pipe end with UsbStatus::DeviceGone.
class CUsbIoPipe {
 public:
  bool Bind(CUsbIo& device, std::uint8_t endpoint);
  void Close();

  void Reset() const;
  void Abort() const;

  /// These block, and cancel the transfer after the limit.
  UsbStatus Write(Bytes bytes, Millis limit) const;
  UsbTransfer Read(MutableBytes buffer, Millis limit) const;

  /// The same, but they reset a pipe that has halted or timed out.
  UsbStatus WriteOrReset(Bytes bytes, Millis limit) const;
  UsbStatus ReadOrReset(MutableBytes buffer, Millis limit) const;

 private:
  friend class ReadPool;

  std::shared_ptr<UsbPipe> Bound() const;
  UsbStatus ResetIfStuck(UsbStatus status) const;

  mutable std::mutex mutex_;
  std::shared_ptr<UsbPipe> pipe_;
};

/// Keeps reads pending on a pipe, so that the device never waits for the host.
class ReadPool {
 public:
  struct Layout {
    std::size_t buffer_size;
    std::size_t buffers;  ///< At most UsbPipe::kMaxPendingReads.
    std::uint8_t fill;    ///< What a buffer holds beyond the bytes that were received.
  };

  struct Completion {
    UsbTransfer transfer;
    Bytes buffer;  ///< Whole, and valid until the next SubmitAll.
  };

  ReadPool(const CUsbIoPipe& pipe, const Layout& layout);
  ReadPool(const ReadPool&) = delete;
  ReadPool& operator=(const ReadPool&) = delete;
  ~ReadPool();

  void SubmitAll();
  bool HasPending() const { return pending_ > 0; }

  /// Blocks for the oldest pending read.
  Completion Await(Millis limit);

 private:
  MutableBytes Buffer(std::size_t position);

  const std::shared_ptr<UsbPipe> pipe_;
  const Layout layout_;
  std::vector<std::uint8_t> storage_;
  std::size_t oldest_ = 0, pending_ = 0;
};

}  // namespace norvalib::usb
