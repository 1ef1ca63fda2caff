#include "platform/win32/usb.hpp"

#include <array>
#include <map>
#include <mutex>

#include "platform/win32/windows.hpp"

#include <winusb.h>

namespace norvalib {
namespace {

/// Bound at run time, so that the library loads on a system without WinUSB.
struct WinUsbLibrary {
  template <class Function>
  Function Find(const char* name) {
    void* const address = module ? reinterpret_cast<void*>(GetProcAddress(module, name)) : nullptr;
    complete = complete && address;
    return reinterpret_cast<Function>(address);
  }

  HMODULE module = LoadLibraryA("winusb.dll");
  bool complete = true;

  // The argument names the member that it declares: parentheses around it would guard nothing.
  // NOLINTBEGIN(bugprone-macro-parentheses)
#define NORVALIB_WINUSB(name) \
  decltype(&WinUsb_##name) name = Find<decltype(&WinUsb_##name)>("WinUsb_" #name)
  // NOLINTEND(bugprone-macro-parentheses)
  NORVALIB_WINUSB(Initialize);
  NORVALIB_WINUSB(Free);
  NORVALIB_WINUSB(GetDescriptor);
  NORVALIB_WINUSB(SetCurrentAlternateSetting);
  NORVALIB_WINUSB(ReadPipe);
  NORVALIB_WINUSB(WritePipe);
  NORVALIB_WINUSB(AbortPipe);
  NORVALIB_WINUSB(ResetPipe);
#undef NORVALIB_WINUSB
};

const WinUsbLibrary& WinUsb() {
  static const WinUsbLibrary library;
  return library;
}

UsbStatus LastStatus() {
  constexpr DWORD kErrorNoSuchDevice = 433;  // Newer than the headers.
  switch (GetLastError()) {
    case ERROR_CRC: return UsbStatus::BadCrc;
    case ERROR_GEN_FAILURE: return UsbStatus::Stalled;
    case ERROR_NOT_READY:
    case ERROR_SEM_TIMEOUT: return UsbStatus::NotResponding;
    case ERROR_OPERATION_ABORTED: return UsbStatus::Cancelled;
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_FILE_NOT_FOUND:
    case kErrorNoSuchDevice: return UsbStatus::DeviceGone;
    default: return UsbStatus::Failed;
  }
}

UsbStatus StatusOf(BOOL succeeded) { return succeeded ? UsbStatus::Ok : LastStatus(); }

struct Connection {
  ~Connection() {
    if (usb) WinUsb().Free(usb);
  }

  std::shared_ptr<void> file;
  WINUSB_INTERFACE_HANDLE usb = nullptr;
};

/// One overlapped transfer at a time.
class Request {
 public:
  /// `start` is WinUsb_ReadPipe or WinUsb_WritePipe.
  void Start(decltype(&WinUsb_ReadPipe) start, const Connection& device, UCHAR endpoint,
             UCHAR* bytes, ULONG length) {
    if (!done_) done_ = OwnHandle(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    overlapped_ = {.hEvent = done_.get()};
    const bool started =
        done_ && (start(device.usb, endpoint, bytes, length, nullptr, &overlapped_) ||
                  GetLastError() == ERROR_IO_PENDING);
    refusal_ = StatusOf(started);
  }

  UsbTransfer Await(const Connection& device, Millis limit) {
    if (refusal_ != UsbStatus::Ok) return {refusal_};
    if (WaitForSingleObject(done_.get(), ToTimeout(limit)) == WAIT_TIMEOUT) {
      return {UsbStatus::Timeout};
    }
    DWORD length = 0;
    const BOOL succeeded = GetOverlappedResult(device.file.get(), &overlapped_, &length, TRUE);
    return {StatusOf(succeeded), length};
  }

 private:
  std::shared_ptr<void> done_;
  OVERLAPPED overlapped_{};
  UsbStatus refusal_ = UsbStatus::Ok;
};

class WinUsbPipe final : public UsbPipe {
 public:
  WinUsbPipe(std::shared_ptr<Connection> device, UCHAR endpoint)
      : device_(std::move(device)), endpoint_(endpoint) {}

  UsbStatus Write(std::span<const std::uint8_t> bytes, Millis limit) override {
    write_.Start(WinUsb().WritePipe, *device_, endpoint_, const_cast<UCHAR*>(bytes.data()),
                 bytes.size());
    const UsbStatus status = write_.Await(*device_, limit).status;
    if (status != UsbStatus::Timeout) return status;
    Abort();
    return write_.Await(*device_, kForever).status == UsbStatus::Ok ? UsbStatus::Ok : status;
  }

  void SubmitRead(std::span<std::uint8_t> buffer) override {
    reads_[submitted_++ % reads_.size()].Start(WinUsb().ReadPipe, *device_, endpoint_,
                                               buffer.data(), buffer.size());
  }

  UsbTransfer AwaitRead(Millis limit) override {
    const UsbTransfer transfer = reads_[collected_ % reads_.size()].Await(*device_, limit);
    if (transfer.status != UsbStatus::Timeout) ++collected_;
    return transfer;
  }

  void Abort() override { WinUsb().AbortPipe(device_->usb, endpoint_); }
  void Reset() override { WinUsb().ResetPipe(device_->usb, endpoint_); }

 private:
  const std::shared_ptr<Connection> device_;
  const UCHAR endpoint_;
  Request write_;
  std::array<Request, kMaxPendingReads> reads_;
  std::uint64_t submitted_ = 0, collected_ = 0;
};

/// WinUSB configures a device by itself, and offers no way to undo that or to reset the device.
class WinUsbDevice final : public UsbDevice {
 public:
  explicit WinUsbDevice(std::shared_ptr<Connection> device) : device_(std::move(device)) {}

  UsbStatus Reset() override { return UsbStatus::Ok; }
  UsbStatus Unconfigure() override { return UsbStatus::Ok; }

  UsbStatus Configure() override {
    return StatusOf(WinUsb().SetCurrentAlternateSetting(device_->usb, 0));
  }

  UsbTransfer ReadDescriptor(UsbDescriptorType type, std::uint8_t index,
                             std::span<std::uint8_t> buffer) override {
    ULONG length = 0;
    const BOOL succeeded = WinUsb().GetDescriptor(device_->usb, static_cast<UCHAR>(type), index, 0,
                                                  buffer.data(), buffer.size(), &length);
    return {StatusOf(succeeded), length};
  }

  std::unique_ptr<UsbPipe> OpenPipe(std::uint8_t endpoint) override {
    return std::make_unique<WinUsbPipe>(device_, endpoint);
  }

 private:
  const std::shared_ptr<Connection> device_;
};

UsbStatus Connect(const std::string& path, Connection& connection) {
  if (!WinUsb().complete) return UsbStatus::Failed;
  const HANDLE file =
      CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastStatus();
  connection.file = OwnHandle(file);
  return StatusOf(WinUsb().Initialize(file, &connection.usb));
}

}  // namespace

// WinUSB gives one handle for a device, so all who open it share that handle.
UsbStatus OpenWinUsbDevice(const std::string& path, std::unique_ptr<UsbDevice>& device) {
  static std::mutex mutex;
  static auto& connections = *new std::map<std::string, std::weak_ptr<Connection>>;
  const std::lock_guard lock(mutex);
  auto connection = connections[path].lock();
  if (!connection) {
    connection = std::make_shared<Connection>();
    if (const UsbStatus status = Connect(path, *connection); status != UsbStatus::Ok) return status;
    connections[path] = connection;
  }
  device = std::make_unique<WinUsbDevice>(std::move(connection));
  return UsbStatus::Ok;
}

}  // namespace norvalib
