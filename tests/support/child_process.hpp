#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/patience.hpp"
#include "support/system.hpp"

namespace norvalib::test {

using Arguments = std::vector<std::string>;

/// Something that the test program does, in place of running tests, as a second process. The exit
/// code is 0 unless an expectation in `body` fails. Define roles at namespace scope.
class Role {
 public:
  Role(std::string name, std::function<void(const Arguments&)> body);

  /// The command line that makes `program`, a copy of the test program, play the role.
  Arguments Command(const Arguments& arguments = {},
                    const std::string& program = ExecutablePath()) const;

  /// Plays the role that the command line names; empty when it names none.
  static std::optional<int> PlayIfAsked(const Arguments& command_line);

 private:
  std::string name_;
};

/// A second process on the test's machine. Its end kills one that still runs.
class ChildProcess {
 public:
  explicit ChildProcess(const Arguments& command);
  explicit ChildProcess(const Role& role, const Arguments& arguments = {})
      : ChildProcess(role.Command(arguments)) {}
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { Kill(); }

  ProcessId Id() const { return process_.id; }

  /// Blocks for the exit code; empty when the process still runs after the limit.
  std::optional<int> Wait(Millis limit = kPatience);

  /// Blocks until the process is gone.
  void Kill();

 private:
  StartedProcess process_;
  std::optional<int> exit_code_;
};

/// Marks by which the processes of one test tell each other how far they have got.
void Announce(const std::string& mark);
[[nodiscard]] bool HasMark(const std::string& mark);
[[nodiscard]] bool AwaitMark(const std::string& mark);

}  // namespace norvalib::test
