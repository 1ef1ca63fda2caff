#include "sim/adapters/scripted_bus.hpp"

#include "platform/file.hpp"

namespace norvalib::test {

ScriptedBus::ScriptedBus() {
  const LibrarySide* const address[] = {this};
  File::Open(kAddressFile, File::Mode::Replace).Write(std::as_bytes(std::span(address)));
}

void ScriptedBus::Answer(const std::string& call, std::int32_t result, int spared) {
  const std::lock_guard lock(mutex_);
  scripts_[call] = {result, spared};
}

void ScriptedBus::ForgetAnswers() {
  const std::lock_guard lock(mutex_);
  scripts_.clear();
  hooks_.clear();
}

void ScriptedBus::OnCall(const std::string& call, std::function<void()> hook) {
  const std::lock_guard lock(mutex_);
  hooks_[call] = std::move(hook);
}

void ScriptedBus::Set(const std::string& fact, const std::string& value) {
  const std::lock_guard lock(mutex_);
  facts_[fact] = value;
}

void ScriptedBus::Inject(unsigned channel, const BusFrame& frame) {
  const std::lock_guard lock(mutex_);
  Line& line = lines_.at(channel);
  line.arrived.push_back(frame);
  line.wake.Set();
  line.arrival.Set();
}

void ScriptedBus::Inject(unsigned channel, Frames frames) {
  for (const CanMessage& frame : frames) {
    BusFrame arriving{frame.id, frame.length, IsExtended(frame), IsRemote(frame)};
    std::ranges::copy(frame.data, arriving.data);
    Inject(channel, arriving);
  }
}

void ScriptedBus::StampEchoes(unsigned channel, std::vector<std::uint64_t> times) {
  const std::lock_guard lock(mutex_);
  lines_.at(channel).echo_times.assign(times.begin(), times.end());
}

ScriptedBus::Texts ScriptedBus::Calls(const std::string& start) {
  const std::lock_guard lock(mutex_);
  Texts calls;
  for (const std::string& call : calls_) {
    if (call.starts_with(start)) calls.push_back(call);
  }
  return calls;
}

void ScriptedBus::ForgetCalls() {
  const std::lock_guard lock(mutex_);
  calls_.clear();
}

std::vector<CanMessage> ScriptedBus::Sent(unsigned channel) {
  const std::lock_guard lock(mutex_);
  return lines_.at(channel).sent;
}

std::uint32_t ScriptedBus::BitRate(unsigned channel) {
  const std::lock_guard lock(mutex_);
  return lines_.at(channel).bit_rate;
}

std::int32_t ScriptedBus::Call(const std::string& call) {
  std::unique_lock lock(mutex_);
  calls_.push_back(call);
  std::int32_t result = 0;
  for (auto& [start, script] : scripts_) {
    if (call.starts_with(start) && script.spared-- <= 0) {
      result = script.result;
      break;
    }
  }
  std::vector<std::function<void()>> hooks;
  for (const auto& [start, hook] : hooks_) {
    if (call.starts_with(start)) hooks.push_back(hook);
  }
  lock.unlock();
  for (const auto& hook : hooks) hook();
  return result;
}

std::string ScriptedBus::Fact(const std::string& name, const std::string& otherwise) {
  const std::lock_guard lock(mutex_);
  return facts_.contains(name) ? facts_[name] : otherwise;
}

void ScriptedBus::SetBitRate(unsigned channel, std::uint32_t bit_rate) {
  const std::lock_guard lock(mutex_);
  lines_.at(channel).bit_rate = bit_rate;
}

void ScriptedBus::Send(unsigned channel, const BusFrame& frame, bool echo) {
  CanMessage sent{.id = frame.id,
                  .length = static_cast<std::uint8_t>(frame.length),
                  .type = frame.extended,
                  .rtr = frame.remote};
  std::ranges::copy(frame.data, sent.data);
  BusFrame returned = frame;
  returned.echo = true;
  {
    const std::lock_guard lock(mutex_);
    Line& line = lines_.at(channel);
    line.sent.push_back(sent);
    if (echo && !line.echo_times.empty()) {
      returned.time = line.echo_times.front();
      line.echo_times.pop_front();
    }
  }
  if (echo) Inject(channel, returned);
}

std::optional<BusFrame> ScriptedBus::Take(unsigned channel, unsigned wait_ms) {
  Line& line = lines_.at(channel);
  std::unique_lock lock(mutex_);
  if (line.arrived.empty() && wait_ms > 0) {
    lock.unlock();
    line.wake.Wait(Millis(wait_ms));
    lock.lock();
  }
  if (line.arrived.empty()) return std::nullopt;
  const BusFrame frame = line.arrived.front();
  line.arrived.pop_front();
  return frame;
}

void* ScriptedBus::ArrivalEvent(unsigned channel) {
  const std::lock_guard lock(mutex_);
  return lines_.at(channel).arrival.NativeHandle();
}

void ScriptedBus::UseArrivalEvent(unsigned channel, void* event) {
  const std::lock_guard lock(mutex_);
  lines_.at(channel).arrival = NamedEvent::Borrow(event);
}

void ScriptedBus::Listen(void (*handler)()) {
  listener_.Stop(kForever);
  if (!handler) return;
  const auto serve = [this, handler] {
    for (; listener_.Running(); lines_[0].wake.Wait(kForever)) handler();
  };
  listener_.Start(serve, lines_[0].wake);
}

}  // namespace norvalib::test
