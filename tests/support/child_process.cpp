#include "support/child_process.hpp"

#include <gtest/gtest.h>

#include <map>

#include "platform/file.hpp"

namespace norvalib::test {
namespace {

constexpr char kRoleOption[] = "--role";

auto& Roles() {
  static std::map<std::string, std::function<void(const Arguments&)>> roles;
  return roles;
}

}  // namespace

Role::Role(std::string name, std::function<void(const Arguments&)> body) : name_(std::move(name)) {
  Roles()[name_] = std::move(body);
}

Arguments Role::Command(const Arguments& arguments, const std::string& program) const {
  Arguments command = {program, kRoleOption, name_};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

std::optional<int> Role::PlayIfAsked(const Arguments& command_line) {
  if (command_line.size() < 3 || command_line[1] != kRoleOption) return std::nullopt;
  Roles().at(command_line[2])({command_line.begin() + 3, command_line.end()});
  return ::testing::UnitTest::GetInstance()->Failed() ? EXIT_FAILURE : EXIT_SUCCESS;
}

ChildProcess::ChildProcess(const Arguments& command) : process_(StartProcess(command)) {
  if (process_.id != 0) return;
  ADD_FAILURE() << "cannot start " << command.front();
  exit_code_ = EXIT_FAILURE;
}

std::optional<int> ChildProcess::Wait(Millis limit) {
  if (!exit_code_) exit_code_ = AwaitExit(process_, limit);
  return exit_code_;
}

void ChildProcess::Kill() {
  if (!exit_code_) KillProcess(process_.id);
  Wait();
}

// A mark is a file in the test's folder, so it outlives the process that made it.
void Announce(const std::string& mark) { File::Open(mark + ".mark", File::Mode::Replace); }

bool HasMark(const std::string& mark) {
  return static_cast<bool>(File::Open(mark + ".mark", File::Mode::Read));
}

bool AwaitMark(const std::string& mark) {
  return Eventually([&] { return HasMark(mark); });
}

}  // namespace norvalib::test
