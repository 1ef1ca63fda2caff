#include "links.hpp"

#include <linux/futex.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <vector>

#include "processes.hpp"

namespace bench {
namespace {

constexpr std::size_t kBatch = 1024;

class LibraryLink final : public Link {
 public:
  LibraryLink(std::size_t readers, std::string recording)
      : readers_(readers), recording_(std::move(recording)) {}

  void OpenWriter() override { handles_ = {OpenNet(27)}; }

  void OpenReader() override {
    while (handles_.size() < readers_) handles_.push_back(OpenNet(28));
    std::uint32_t first_net = 0;
    Require(
        recording_.empty() || canBufferStartA(handles_[0], recording_.c_str(), &first_net) == CanOk,
        "canBufferStartA");
  }

  void Close() override { std::ranges::for_each(handles_, canClose); }

  void Write(const CanMessage& frame) override {
    std::uint32_t count = 1;
    Require(canWrite(handles_[0], &frame, &count) == CanOk, "canWrite");
  }

  std::size_t Read(std::span<CanMessage> frames) override {
    const std::size_t count = ReadFrom(handles_[0], frames);
    for (const std::uint32_t handle : std::span(handles_).subspan(1)) {
      for (auto rest = frames.first(count); !rest.empty();) {
        rest = rest.subspan(ReadFrom(handle, rest));
      }
    }
    return count;
  }

 private:
  static std::size_t ReadFrom(std::uint32_t handle, std::span<CanMessage> frames) {
    auto count = static_cast<std::uint32_t>(frames.size());
    Require(canRead(handle, frames.data(), &count) == CanOk, "canRead");
    return count;
  }

  const std::size_t readers_;
  const std::string recording_;
  std::vector<std::uint32_t> handles_;
};

class SocketPair {
 public:
  SocketPair() { Require(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends_.data()) == 0, "socketpair"); }
  ~SocketPair() { std::ranges::for_each(ends_, close); }

  void Put(std::span<const CanMessage> frames) {
    for (const CanMessage& frame : frames)
      Require(write(ends_[0], &frame, sizeof frame) > 0, "write");
  }

  std::size_t Take(std::span<CanMessage> frames) {
    Require(read(ends_[1], frames.data(), sizeof frames[0]) > 0, "read");
    return 1;
  }

 private:
  std::array<int, 2> ends_{};
};

/// Large enough never to run full, since the writer keeps within a window.
class FutexRing {
 public:
  void Put(std::span<const CanMessage> frames) {
    std::uint32_t write = write_.load(std::memory_order_relaxed);
    for (const CanMessage& frame : frames) frames_[write++ % frames_.size()] = frame;
    write_ = write;
    if (asleep_ && asleep_.exchange(0)) syscall(SYS_futex, &asleep_, FUTEX_WAKE, 1);
  }

  std::size_t Take(std::span<CanMessage> frames) {
    while (write_ == read_) {
      asleep_ = 1;
      if (write_ == read_) syscall(SYS_futex, &asleep_, FUTEX_WAIT, 1, nullptr);
    }
    const std::size_t count = std::min<std::size_t>(frames.size(), write_ - read_);
    for (CanMessage& frame : frames.first(count)) frame = frames_[read_++ % frames_.size()];
    return count;
  }

 private:
  alignas(64) std::atomic<std::uint32_t> write_;
  alignas(64) std::atomic<std::uint32_t> asleep_;
  alignas(64) std::uint32_t read_;
  std::array<CanMessage, 16384> frames_;
};

template <class Pipe>
class RelayLink final : public Link {
 public:
  RelayLink(std::shared_ptr<Pipe> in, std::shared_ptr<Pipe> out)
      : in_(std::move(in)), out_(std::move(out)), relay_([this] {
          for (std::array<CanMessage, kBatch> frames;;) {
            out_->Put(std::span(frames).first(in_->Take(frames)));
          }
        }) {}

  void Write(const CanMessage& frame) override { in_->Put({&frame, 1}); }
  std::size_t Read(std::span<CanMessage> frames) override { return out_->Take(frames); }

 private:
  const std::shared_ptr<Pipe> in_, out_;
  const Child relay_;
};

}  // namespace

std::uint32_t OpenNet(std::uint32_t net) {
  constexpr std::int32_t kTimeoutMs = 30'000;
  std::uint32_t handle = 0;
  Require(
      canOpen(net, 0, CanModeConnect, kTimeoutMs, kTimeoutMs, "bench", "", "", &handle) == CanOk,
      "canOpen");
  Require(canSetBaudrate(handle, CanBaud1M) == CanOk, "canSetBaudrate");
  Require(canSetFilterMode(handle, CanFilterNone) == CanOk, "canSetFilterMode");
  return handle;
}

std::unique_ptr<Link> MakeLibraryLink(std::size_t handles, const std::string& recording) {
  return std::make_unique<LibraryLink>(handles, recording);
}

std::unique_ptr<Link> MakeSocketLink() {
  return std::make_unique<RelayLink<SocketPair>>(std::make_shared<SocketPair>(),
                                                 std::make_shared<SocketPair>());
}

std::unique_ptr<Link> MakeRingLink() {
  return std::make_unique<RelayLink<FutexRing>>(MakeShared<FutexRing>(), MakeShared<FutexRing>());
}

}  // namespace bench
