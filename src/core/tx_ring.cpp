#include "core/tx_ring.hpp"

#include "base/object_names.hpp"

namespace norvalib {
namespace {

constexpr std::array<Net, 2> kKLineNets = {119, 122};
constexpr std::array<Net, 2> kDravusVhNets = {96, 97};
constexpr std::array<Net, 8> kViremoNets = {105, 106, 108, 109, 111, 112, 114, 115};

constexpr std::uint32_t kCapacity = kTxRingSize - 1;

bool IsAmong(Net net, std::span<const Net> nets) { return std::ranges::count(nets, net) != 0; }

// Every use of an index wraps it, so no value in the section can lead outside the ring.
constexpr std::uint32_t Wrapped(std::size_t index) { return index % kTxRingSize; }

}  // namespace

TxRule TxRuleFor(Net net) {
  if (IsAmong(net, kKLineNets)) return TxRule::Unchanged;
  return IsAmong(net, kViremoNets) ? TxRule::KeepRemoteLength : MirrorRuleFor(net);
}

TxRule MirrorRuleFor(Net net) {
  return IsAmong(net, kDravusVhNets) ? TxRule::KeepRemoteLength : TxRule::Plain;
}

CanMessage Normalised(CanMessage frame, TxRule rule) {
  if (rule == TxRule::Unchanged) return frame;
  if (IsRemote(frame)) {
    frame.rtr = 1;
    if (rule == TxRule::Plain) frame.length = 0;
  }
  if (IsExtended(frame)) frame.type = CanTypeExtended;
  return frame;
}

// The mutex of a net that is only mirrored into has no other holder, so it may have to be made.
TxWriter::TxWriter(Section& section, Net net, TxRule rule)
    : ring_(section.TxRingArea[net]),
      net_(net),
      rule_(rule),
      mutex_(NamedMutex::Create(TxMutexName(net))),
      queued_(NamedEvent::Open(TxEventName(net))),
      room_(NamedEvent::Open(TxRoomEventName(net))) {}

std::size_t TxWriter::Push(Frames frames, Millis mutex_limit) const {
  std::size_t count = 0;
  if (const NamedLock lock(mutex_, mutex_limit); lock) count = Append(frames);
  if (count > 0) queued_.Set();
  return count;
}

std::size_t TxWriter::Append(Frames frames) const {
  const std::uint32_t write = ring_.write;
  const std::size_t count =
      std::min<std::size_t>(frames.size(), kCapacity - Wrapped(write - ring_.read));
  for (std::size_t i = 0; i < count; ++i) {
    ring_.messages[Wrapped(write + i)] = Normalised(frames[i], rule_);
  }
  ring_.write.store(Wrapped(write + count), std::memory_order_release);
  return count;
}

TxReader::TxReader(Section& section, Net net)
    : ring_(section.TxRingArea[net]),
      queued_(NamedEvent::Create(TxEventName(net), ResetMode::Manual)),
      room_(NamedEvent::Create(TxRoomEventName(net), ResetMode::Auto)) {}

bool TxReader::HasFrames() const { return Wrapped(ring_.write - ring_.read) != 0; }

std::size_t TxReader::Fetch(std::span<CanMessage> frames) {
  const std::lock_guard lock(mutex_);
  const std::uint32_t read = ring_.read;
  const std::size_t count = std::min<std::size_t>(frames.size(), Wrapped(ring_.write - read));
  if (count == 0) return 0;
  for (std::size_t i = 0; i < count; ++i) frames[i] = ring_.messages[Wrapped(read + i)];
  ring_.read = Wrapped(read + count);
  // A writer may have filled the ring at any time before it could see the new read index.
  if (Wrapped(ring_.write - read) == kCapacity) room_.Set();
  return count;
}

void TxReader::Discard() {
  const std::lock_guard lock(mutex_);
  ring_.read = Wrapped(ring_.write);
  queued_.Reset();
}

}  // namespace norvalib
