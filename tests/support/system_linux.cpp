#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "base/wait.hpp"
#include "platform/file.hpp"
#include "platform/linux/home.hpp"
#include "support/system.hpp"

namespace norvalib::test {

void UseAsMachine(const std::string& folder) { setenv("NORVALIB_HOME", folder.c_str(), 1); }

void RemoveRegistryKey(const std::string&) { RemoveFile(HomeFolder() + "registry.ini"); }

StartedProcess StartProcess(const std::vector<std::string>& command) {
  std::vector<char*> arguments;
  for (const std::string& word : command) arguments.push_back(const_cast<char*>(word.c_str()));
  arguments.push_back(nullptr);
  pid_t id = 0;
  if (posix_spawnp(&id, arguments[0], nullptr, nullptr, arguments.data(), environ) != 0) return {};
  return {static_cast<ProcessId>(id)};
}

std::optional<int> AwaitExit(const StartedProcess& process, Millis limit) {
  int status = 0;
  const auto id = static_cast<pid_t>(process.id);
  if (!WaitUntil([&] { return waitpid(id, &status, WNOHANG) == id; }, limit)) return std::nullopt;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

void KillProcess(ProcessId process) {
  if (static_cast<pid_t>(process) > 0) kill(static_cast<pid_t>(process), SIGKILL);
}

}  // namespace norvalib::test
