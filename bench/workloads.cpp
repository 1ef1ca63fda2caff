#include "workloads.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <vector>

#include "allocations.hpp"
#include "processes.hpp"

namespace bench {
namespace {

constexpr std::uint32_t kPacedFrames = 4000;

struct Progress {
  std::atomic<bool> reader_open;
  alignas(64) std::atomic<std::uint32_t> received;
};

CanMessage Numbered(std::uint32_t number) {
  CanMessage frame{.id = number & 0x7FF, .length = 8};
  std::memcpy(frame.data, &number, sizeof number);
  return frame;
}

/// `before_write` and `after_read` are given the frame's number.
template <class BeforeWrite, class AfterRead>
void Carry(Link& link, std::uint32_t count, Progress& progress, BeforeWrite before_write,
           AfterRead after_read) {
  Child reader([&] {
    link.OpenReader();
    progress.reader_open = true;
    std::array<CanMessage, 1024> frames;
    for (std::uint32_t number = 0; number < count; progress.received = number) {
      for (const CanMessage& frame : std::span(frames).first(link.Read(frames))) {
        Require(std::memcmp(frame.data, &number, sizeof number) == 0, "all frames, in order");
        after_read(number++);
      }
    }
    link.Close();
  });
  Child writer([&] {
    Await([&] { return progress.reader_open.load(); });
    link.OpenWriter();
    for (std::uint32_t number = 0; number < count; ++number) {
      before_write(number);
      link.Write(Numbered(number));
    }
    Await([&] { return progress.received == count; });
    link.Close();
  });
  reader.Join();
  writer.Join();
}

template <class Values>
double Median(Values& values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

}  // namespace

Throughput MeasureThroughput(Link& link, std::uint32_t frames, std::uint32_t window) {
  struct Mark {
    Clock::time_point time;
    std::uint64_t allocations;
  };
  const auto marks = MakeShared<std::array<Mark, 2>>();
  auto& [first, last] = *marks;
  const auto progress = MakeShared<Progress>();

  std::uint32_t allowed = 0;
  const auto before_write = [&, first = &first](std::uint32_t number) {
    if (number == 0) *first = {Clock::now(), AllocationsSoFar()};
    if (number == allowed) Await([&] { return (allowed = progress->received + window) > number; });
  };
  const auto after_read = [&, last = &last](std::uint32_t number) {
    if (number + 1 == frames) *last = {Clock::now(), AllocationsSoFar()};
  };
  Carry(link, frames, *progress, before_write, after_read);
  return {frames / Seconds(last.time - first.time), last.allocations - first.allocations};
}

Delay MeasureDelay(Link& link) {
  struct Times {
    std::array<Clock::time_point, kPacedFrames> written;
    std::array<double, kPacedFrames> delays;
    double reader_seconds;
  };
  const auto times = MakeShared<Times>();
  const auto before_write = [&](std::uint32_t number) {
    if (number > 0) std::this_thread::sleep_until(times->written[0] + number * 500us);
    times->written[number] = Clock::now();
  };
  const auto after_read = [&](std::uint32_t number) {
    times->delays[number] = Seconds(Clock::now() - times->written[number]);
    if (number == 0) times->reader_seconds -= ProcessorTime(0);
    if (number + 1 == kPacedFrames) times->reader_seconds += ProcessorTime(0);
  };
  Carry(link, kPacedFrames, *MakeShared<Progress>(), before_write, after_read);
  return {Median(times->delays),
          times->reader_seconds / Seconds(times->written.back() - times->written.front())};
}

double MeasureOpenAndClose() {
  const auto seconds = MakeShared<std::array<double, 201>>();
  Child([&] {
    const std::uint32_t keeps_it_running = OpenNet(28);
    for (double& taken : *seconds) {
      const auto start = Clock::now();
      Require(canClose(OpenNet(27)) == CanOk, "canClose");
      taken = Seconds(Clock::now() - start);
    }
    canClose(keeps_it_running);
  }).Join();
  return Median(*seconds);
}

}  // namespace bench
