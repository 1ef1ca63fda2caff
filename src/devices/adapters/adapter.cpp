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
  const auto fetch = [this, channel](std::span<CanMessage> one, TxTake&) {
    return TakeFrames(channel, one);
  };
  const auto send = [this, channel](std::span<CanMessage> one, const TxTake&) {
    Transmit(channel, one.front());
  };
  return StartTransmitPump(Transmitter(channel),
                           {.channel = channel, .ready = ready, .fetch = fetch, .send = send});
}

void Adapter::KeepUnsent(Channel channel, Frames frames) {
  Workers& workers = workers_[channel];
  const std::lock_guard lock(workers.unsent_mutex);
  workers.unsent.insert(workers.unsent.begin(), frames.begin(), frames.end());
}

void Adapter::DropUnsent(Channel channel) {
  Workers& workers = workers_[channel];
  const std::lock_guard lock(workers.unsent_mutex);
  workers.unsent.clear();
}

std::size_t Adapter::TakeTransmitMessages(Channel channel, std::span<CanMessage> frames) {
  const std::size_t kept = TakeUnsent(channel, frames);
  return kept != 0 ? kept : FetchTransmitMessages(channel, frames);
}

void Adapter::ForgetFrames(Channel channel) {
  Workers& workers = workers_[channel];
  const std::lock_guard lock(workers.frames_mutex);
  ++workers.closes;
  DropUnsent(channel);
  DiscardTransmitMessages(channel);
}

void Adapter::KeepInHand(Channel channel, const CanMessage& frame) {
  const std::lock_guard lock(workers_[channel].frames_mutex);
  if (!ClosedSinceTake(channel)) KeepUnsent(channel, {&frame, 1});
}

void Adapter::AwaitWrite(std::mutex& mutex) {
  std::unique_lock write_ended(mutex, std::defer_lock);
  WaitUntil([&] { return write_ended.try_lock(); }, kWorkerStopLimit);
}

std::size_t Adapter::TakeFrames(Channel channel, std::span<CanMessage> frames) {
  Workers& workers = workers_[channel];
  const std::lock_guard lock(workers.frames_mutex);
  workers.closes_at_take = workers.closes;
  return TakeTransmitMessages(channel, frames);
}

std::size_t Adapter::TakeUnsent(Channel channel, std::span<CanMessage> frames) {
  Workers& workers = workers_[channel];
  const std::lock_guard lock(workers.unsent_mutex);
  const std::size_t count = std::min(workers.unsent.size(), frames.size());
  const auto end = workers.unsent.begin() + static_cast<std::ptrdiff_t>(count);
  std::copy(workers.unsent.begin(), end, frames.begin());
  workers.unsent.erase(workers.unsent.begin(), end);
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
