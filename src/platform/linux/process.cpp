#include "platform/process.hpp"

#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <array>
#include <csignal>
#include <filesystem>

#include "platform/linux/descriptor.hpp"

namespace norvalib {
namespace {

struct Priority {
  std::uint32_t windows_class;
  int nice;
};

// Real time, high, above normal, normal, below normal, idle.
constexpr std::array<Priority, 6> kPriorities = {
    {{0x100, -20}, {0x80, -10}, {0x8000, -5}, {0x20, 0}, {0x4000, 10}, {0x40, 19}}};

/// On Linux each thread has a priority of its own.
bool SetNiceOfAllThreads(ProcessId process, int nice) {
  if (setpriority(PRIO_PROCESS, process, nice) != 0) return false;
  std::error_code ignored;
  const std::string threads = "/proc/" + std::to_string(process) + "/task";
  for (const auto& thread : std::filesystem::directory_iterator(threads, ignored)) {
    setpriority(PRIO_PROCESS, std::stoul(thread.path().filename()), nice);
  }
  return true;
}

/// Runs between fork and exec, where only async-signal-safe calls are allowed.
[[noreturn]] void BecomeProgram(const char* path) {
  const int nothing = open("/dev/null", O_RDWR);
  for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(nothing, stream);
  closefrom(STDERR_FILENO + 1);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execl(path, path, nullptr);
  _exit(EXIT_FAILURE);
}

}  // namespace

ProcessId CurrentProcessId() { return static_cast<ProcessId>(getpid()); }

std::string ExecutablePath() {
  std::error_code ignored;
  return std::filesystem::read_symlink("/proc/self/exe", ignored).string();
}

std::uint32_t GetCallerSessionId() { return 0; }

bool IsProcessAlive(ProcessId process) { return ProcessWatch(process).IsAlive(); }

// Unlike a signal, the descriptor tells a process that has ended but was not yet waited for.
ProcessWatch::ProcessWatch(ProcessId process) : process_(process) {
  const auto id = static_cast<pid_t>(process);
  const int watched = id > 0 ? static_cast<int>(syscall(SYS_pidfd_open, id, 0)) : -1;
  if (watched >= 0) {
    held_ = std::make_shared<Descriptor>(watched);
  } else if (errno == ESRCH) {
    process_ = 0;  // There is none.
  }
}

bool ProcessWatch::IsAlive() const {
  const auto id = static_cast<pid_t>(process_);
  if (id <= 0) return false;
  if (!held_) return kill(id, 0) == 0 || errno == EPERM;
  pollfd ended{.fd = static_cast<const Descriptor*>(held_.get())->Get(), .events = POLLIN};
  return poll(&ended, 1, 0) <= 0;
}

std::optional<std::uint32_t> GetProcessPriority(ProcessId process) {
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, process);
  if (process == 0 || errno != 0) return std::nullopt;
  for (const Priority& priority : kPriorities) {
    if (nice <= priority.nice) return priority.windows_class;
  }
  return std::nullopt;
}

bool SetProcessPriority(ProcessId process, std::uint32_t priority_class) {
  const auto* priority = std::ranges::find(kPriorities, priority_class, &Priority::windows_class);
  return process != 0 && priority != kPriorities.end() &&
         SetNiceOfAllThreads(process, priority->nice);
}

// The program is the child of a child that ends at once, so that nobody has to wait for it.
std::optional<ProcessId> StartDetachedProgram(const std::string& path) {
  const std::string program = NativePath(path);
  std::array<int, 2> ends{};
  if (access(program.c_str(), X_OK) != 0 || pipe2(ends.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
    return std::nullopt;
  }
  const Descriptor from_child(ends[0]);
  const Descriptor to_parent(ends[1]);

  pid_t started = -1;
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    started = fork();
    if (started == 0) BecomeProgram(program.c_str());
    _exit(write(to_parent.Get(), &started, sizeof started) > 0 ? EXIT_SUCCESS : EXIT_FAILURE);
  }
  if (child < 0) return std::nullopt;
  Uninterrupted([&] { return waitpid(child, nullptr, 0); });
  if (read(from_child.Get(), &started, sizeof started) <= 0 || started < 0) return std::nullopt;
  return static_cast<ProcessId>(started);
}

}  // namespace norvalib
