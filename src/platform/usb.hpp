#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/clock.hpp"

namespace norvalib {

/// How a USB request has ended. The numbers appear in the logs; there are more than have names.
enum class UsbStatus : std::uint32_t {
  Ok = 0,
  BadCrc = 0xE0000001,
  Stalled = 0xE0000004,
  NotResponding = 0xE0000005,
  EndpointHalted = 0xE0000030,
  Failed = 0xE0001000,
  ConfigurationRefused = 0xE0001005,
  DeviceRemoved = 0xE000100A,
  Timeout = 0xE000100C,
  WriteAgain = 0xE000101B,
  NoSuchInstance = 0xE0001104,
  DeviceGone = 0xE0007000,
  Cancelled = 0xE0010000,
};

struct UsbTransfer {
  UsbStatus status;
  std::size_t length = 0;
};

/// One bulk endpoint. It keeps its device open. Only Abort may be called from a second thread.
class UsbPipe {
 public:
  static constexpr std::size_t kMaxPendingReads = 32;

  virtual ~UsbPipe() = default;

  /// Blocks. After the limit the transfer is cancelled: UsbStatus::Timeout.
  virtual UsbStatus Write(std::span<const std::uint8_t> bytes, Millis limit) = 0;

  /// Does not block. The buffer is in use until AwaitRead has given the outcome, even a failure.
  virtual void SubmitRead(std::span<std::uint8_t> buffer) = 0;

  /// Blocks for the oldest submitted read. After UsbStatus::Timeout that read is still pending.
  virtual UsbTransfer AwaitRead(Millis limit) = 0;

  /// Ends all pending transfers with UsbStatus::Cancelled.
  virtual void Abort() = 0;

  /// Clears an error state of the endpoint.
  virtual void Reset() = 0;
};

enum class UsbDescriptorType : std::uint8_t { Device = 1, String = 3 };

/// An open USB device. It may be open more than once. Every operation blocks.
class UsbDevice {
 public:
  virtual ~UsbDevice() = default;

  virtual UsbStatus Reset() = 0;

  /// Selects the first configuration, with interface 0 in its alternate setting 0.
  virtual UsbStatus Configure() = 0;
  virtual UsbStatus Unconfigure() = 0;

  /// In language 0.
  virtual UsbTransfer ReadDescriptor(UsbDescriptorType type, std::uint8_t index,
                                     std::span<std::uint8_t> buffer) = 0;

  /// Null when the device has no such endpoint.
  virtual std::unique_ptr<UsbPipe> OpenPipe(std::uint8_t endpoint) = 0;
};

}  // namespace norvalib
