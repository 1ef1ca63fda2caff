#include "devices/adapters/adapter.hpp"

#include "base/wait.hpp"

namespace norvalib {
namespace {

constexpr Millis kPacingPause = 1ms;

/// The most that any call can ask for, but a negative delay, which would never end.
constexpr Millis kLongestTxDelay = 128ms;

}  // namespace

Adapter::Adapter(DeviceContext& context, DeviceId index, DeviceType type, NetFlags served)
    : cHWC(context, index, type), served_(served) {
  SetNets(&NetData::NetOpenPermit, served);
}

Result Adapter::OpenDriver() {
  // A probe that comes early must not find the library half bound.
  const std::lock_guard lock(ConfigLock);
  StartConfigThread();
  const Result result = PrepareDriver();
  if (result == CanOk) SetNets(&NetData::NetProbeOnDemand, served_);
  return result;
}

Result Adapter::StopThreads() {
  SetNets(&NetData::NetReady, {0, 0, 0});
  return StopAllWorkers() ? CanOk : ErrGeneral;
}

bool Adapter::StartTransmitter(Channel channel) {
  const auto ready = [this, channel] { return ReadyToTransmit(channel); };
  const auto fetch = [this, channel](std::span<CanMessage> one, TxTake& take) {
    const std::size_t count = TakeTransmitMessages(channel, one, take);
    workers_[channel].in_hand = take;
    return count;
  };
  const auto send = [this, channel](std::span<CanMessage> one, const TxTake&) {
    Transmit(channel, one.front());
  };
  return StartTransmitPump(Transmitter(channel),
                           {.channel = channel, .ready = ready, .fetch = fetch, .send = send});
}

// A net's last close raises its close count before it stops the channel, so a frame kept after
// that is dropped here, and one kept before it is dropped when it is taken again.
void Adapter::KeepUnsent(Channel channel, Frames frames, const TxTake& take) {
  if (ClosedSince(take)) return;
  Workers& workers = workers_[channel];
  const std::lock_guard lock(workers.unsent_mutex);
  for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame) {
    workers.unsent.push_front({*frame, take});
  }
}

void Adapter::DropUnsent(Channel channel) {
  Workers& workers = workers_[channel];
  const std::lock_guard lock(workers.unsent_mutex);
  workers.unsent.clear();
}

std::size_t Adapter::TakeTransmitMessages(Channel channel, std::span<CanMessage> frames,
                                          TxTake& take) {
  const std::size_t kept = TakeUnsent(channel, frames, take);
  return kept != 0 ? kept : FetchTransmitMessages(channel, frames, take);
}

void Adapter::AwaitWrite(std::mutex& mutex) { AwaitRelease(mutex, kWorkerStopLimit); }

std::size_t Adapter::TakeUnsent(Channel channel, std::span<CanMessage> frames, TxTake& take) {
  Workers& workers = workers_[channel];
  const std::lock_guard lock(workers.unsent_mutex);
  std::erase_if(workers.unsent,
                [&](const Workers::Unsent& kept) { return ClosedSince(kept.take); });
  if (workers.unsent.empty()) return 0;
  take = workers.unsent.front().take;
  std::size_t count = 0;
  for (; count < frames.size() && count < workers.unsent.size(); ++count) {
    if (workers.unsent[count].take != take) break;
    frames[count] = workers.unsent[count].frame;
  }
  workers.unsent.erase(workers.unsent.begin(),
                       workers.unsent.begin() + static_cast<std::ptrdiff_t>(count));
  return count;
}

bool Adapter::StartReceiver(Channel channel, const NamedEvent& wake) {
  const auto run = [this, channel] {
    while (Receiver(channel).Running()) Receive(channel);
  };
  return Receiver(channel).Start(run, wake);
}

Result Adapter::StartWorkers(Channel channel, const NamedEvent& wake) {
  if (StartTransmitter(channel) && StartReceiver(channel, wake)) return CanOk;
  StopWorkers(channel);
  return ErrAccessFailed;
}

void Adapter::AskWorkersToStop(Channel channel) {
  Transmitter(channel).RequestStop();
  Receiver(channel).RequestStop();
}

bool Adapter::StopWorkers(Channel channel, Millis limit) {
  return StopAll({&Transmitter(channel), &Receiver(channel)}, limit);
}

bool Adapter::StopAllWorkers(Millis limit) {
  return StopAll(
      {&Transmitter(0), &Receiver(0), &Transmitter(1), &Receiver(1), &Transmitter(2), &Receiver(2)},
      limit);
}

Result Adapter::GoOnline(NetFlags nets) {
  SetNets(&NetData::NetOnline, nets);
  SetNets(&NetData::NetReady, {nets[0], nets[1], nets[2]});
  return CanOk;
}

void Adapter::Pace(Channel channel, std::uint32_t one_in) {
  if (workers_[channel].dice() % one_in != 0) Machine().Pause(kPacingPause);
}

void Adapter::StoreTxDelay(Channel channel, std::uint32_t delay) {
  workers_[channel].delay = std::min(Millis(delay), kLongestTxDelay);
}

void Adapter::PauseForTxDelay(Channel channel) {
  if (const Millis delay = TxDelay(channel); delay > 0ms) Machine().Pause(delay);
}

}  // namespace norvalib
