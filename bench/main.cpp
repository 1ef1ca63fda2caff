// Prints the library's speed beside two references that are measured in the same run.
// usage: norvalib-bench HOST, with NORVALIB_HOME naming an empty folder

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "allocations.hpp"
#include "processes.hpp"
#include "workloads.hpp"

namespace bench {
namespace {

constexpr std::uint32_t kFrames = 4'000'000;

template <class... Values>
void Row(const char* figure, const char* target, bool met, const char* format, Values... values) {
  std::printf("| %s | ", figure);
  std::printf(format, values...);
  std::printf(" | %s | %s |\n", target, *target == '\0' ? "" : met ? "yes" : "**no**");
}

/// One run is at the mercy of the scheduler.
template <class Measure>
auto MedianOfThree(Measure measure) {
  std::array values = {measure(), measure(), measure()};
  std::ranges::sort(values);
  return values[1];
}

double Rate(const std::unique_ptr<Link>& link, std::uint32_t frames, std::uint32_t window = 8192) {
  return MedianOfThree([&] { return MeasureThroughput(*link, frames, window).frames_per_second; });
}

void AwaitService() {
  Await([] { return _getServiceRunning() == 1; });
  Child([] { Require(_getApiRunning() == 1, "the service"); }).Join();
}

void ReportIdle(pid_t service) {
  constexpr auto kPeriod = 5s;
  const double before = ProcessorTime(service);
  std::this_thread::sleep_for(kPeriod);
  const double percent = 100 * (ProcessorTime(service) - before) / Seconds(kPeriod);
  double pages = 0;
  std::ifstream("/proc/" + std::to_string(service) + "/statm") >> pages >> pages;
  const double mebibytes = pages * getpagesize() / (1 << 20);
  Row("idle service", "under 2 % and 64 MiB", percent < 2 && mebibytes < 64,
      "%.2f %% of a core, %.1f MiB", percent, mebibytes);
}

void ReportThroughput(const std::string& recording) {
  const double sockets = Rate(MakeSocketLink(), kFrames / 20);
  Row("frames/s, socket relay", "", true, "%.2f million", sockets / 1e6);
  Row("frames/s, bare rings (the floor)", "", true, "%.1f million",
      Rate(MakeRingLink(), kFrames) / 1e6);
  const double plain = Rate(MakeLibraryLink(), kFrames);
  Row("frames/s, NORVALIB", "5 x sockets", plain >= 5 * sockets, "%.2f million, %.1f x sockets",
      plain / 1e6, plain / sockets);

  constexpr std::uint32_t kRecorded = kFrames / 4;
  constexpr std::uintmax_t kFileSize = 2070 + 2 * 24 * kRecorded;  // Each frame and its echo.
  const double recorded = Rate(MakeLibraryLink(1, recording), kRecorded);
  const bool whole = std::filesystem::file_size(recording) == kFileSize;
  Row("frames/s while recording", "1 x sockets, file whole", recorded >= sockets && whole,
      "%.2f million, %.1f x sockets, file %s", recorded / 1e6, recorded / sockets,
      whole ? "whole" : "short");
}

void ReportDelay() {
  const auto measure = [](const std::unique_ptr<Link>& link) {
    return MedianOfThree([&] { return MeasureDelay(*link); });
  };
  const auto report = [](const char* figure, const char* target, Delay delay, Delay floor) {
    const double ratio = delay.median_seconds / floor.median_seconds;
    Row(figure, target, ratio <= 1.5, "%.0f us, %.2f x the floor; reader at %.1f %% of a core",
        1e6 * delay.median_seconds, ratio, 100 * delay.reader_load);
  };
  const Delay floor = measure(MakeRingLink());
  report("median delay, socket relay", "", measure(MakeSocketLink()), floor);
  report("median delay, the floor", "", floor, floor);
  report("median delay, NORVALIB", "1.5 x the floor", measure(MakeLibraryLink()), floor);
}

void ReportHandles() {
  constexpr std::uint32_t kWindow = 500;  // Most handles have the small ring.
  double with_one = 0;
  for (const std::uint32_t handles : {1, 8, 64, 500}) {
    const double cost = 1e9 / Rate(MakeLibraryLink(handles), kFrames / (handles + 8), kWindow);
    if (handles == 1) with_one = cost;
    const std::string figure = "cost per frame, handles: " + std::to_string(handles);
    const std::string target = handles == 1 ? "" : "at most " + std::to_string(handles) + " x";
    Row(figure.c_str(), target.c_str(), cost <= handles * with_one, "%.0f ns, %.1f x", cost,
        cost / with_one);
  }
}

/// With the service in a child of this program, so that its allocations count too.
void ReportAllocations() {
  CountAllocations();
  const Child service([] {
    Require(canAPIStartService() == CanOk, "canAPIStartService");
    pause();
  });
  AwaitService();
  const auto allocations = MeasureThroughput(*MakeLibraryLink(), kFrames).allocations;
  Row("heap allocations in all three processes", "0 per frame", allocations < kFrames / 10'000,
      "%ju in %u frames", std::uintmax_t{allocations}, kFrames);
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  using namespace bench;
  const char* home = std::getenv("NORVALIB_HOME");
  Require(argc == 2 && home, "run this through scripts/bench");
  std::printf("| figure | measured | target | met |\n|---|---|---|---|\n");
  {
    const Child service([&] { execl(argv[1], argv[1], nullptr); });
    AwaitService();
    ReportIdle(service.Id());
    ReportThroughput(std::string(home) + "/recording.bin");
    ReportDelay();
    ReportHandles();
    const double milliseconds = 1e3 * MeasureOpenAndClose();
    Row("open, bit rate and close", "under 5 ms", milliseconds < 5, "%.2f ms", milliseconds);
  }
  ReportAllocations();
}
