#pragma once

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "base/can.hpp"
#include "base/worker_thread.hpp"
#include "sim/adapters/library_side.hpp"

namespace norvalib::test {

/// The bus and the hardware behind every stand-in library that is loaded while it exists. It must
/// outlive them. Thread-safe.
class ScriptedBus final : private LibrarySide {
 public:
  using Texts = std::vector<std::string>;

  ScriptedBus();

  /// Calls that start with this text give that result, once `spared` of them have succeeded.
  void Answer(const std::string& call, std::int32_t result, int spared = 0);
  void ForgetAnswers();

  /// Runs `hook` on each call that starts with this text, on the caller's thread, once the call is
  /// noted and before it gives its result. The hook may use the bus. ForgetAnswers drops it.
  void OnCall(const std::string& call, std::function<void()> hook);

  void Set(const std::string& fact, const std::string& value);
  void Set(const std::string& fact, std::int32_t value) { Set(fact, std::to_string(value)); }

  void Inject(unsigned channel, const BusFrame& frame);
  void Inject(unsigned channel, Frames frames);

  /// The device times, in the library's terms, that the next echoes on the line carry. Once they
  /// are used up, echoes carry 0.
  void StampEchoes(unsigned channel, std::vector<std::uint64_t> times);

  /// The calls that start with this text, since the last ForgetCalls.
  Texts Calls(const std::string& start = "");
  void ForgetCalls();

  std::vector<CanMessage> Sent(unsigned channel);
  std::uint32_t BitRate(unsigned channel);

 private:
  struct Line {
    std::deque<BusFrame> arrived;
    std::deque<std::uint64_t> echo_times;
    std::vector<CanMessage> sent;
    std::uint32_t bit_rate = 0;
    const NamedEvent wake = NamedEvent::Unnamed(ResetMode::Auto);
    NamedEvent arrival = NamedEvent::Unnamed(ResetMode::Auto);
  };

  struct Script {
    std::int32_t result;
    int spared;
  };

  std::int32_t Call(const std::string& call) override;
  std::string Fact(const std::string& name, const std::string& otherwise) override;
  void SetBitRate(unsigned channel, std::uint32_t bit_rate) override;
  void Send(unsigned channel, const BusFrame& frame, bool echo) override;
  std::optional<BusFrame> Take(unsigned channel, unsigned wait_ms) override;
  void* ArrivalEvent(unsigned channel) override;
  void UseArrivalEvent(unsigned channel, void* event) override;
  void Listen(void (*handler)()) override;
  void Sleep(unsigned ms) override { SleepFor(Millis(ms)); }

  std::mutex mutex_;
  std::array<Line, 4> lines_;
  Texts calls_;
  std::map<std::string, Script> scripts_;
  std::map<std::string, std::function<void()>> hooks_;
  std::map<std::string, std::string> facts_;
  WorkerThread listener_;
};

}  // namespace norvalib::test
