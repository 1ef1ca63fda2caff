#include "core/command_channel.hpp"

#include "base/object_names.hpp"

namespace norvalib {
namespace {

constexpr Millis kCopyLimit = 2s;
constexpr Millis kPollStep = 10ms;
constexpr std::uint32_t kNobody = 0;

constexpr std::uint32_t AddressOf(DeviceId device) { return device + 1; }

/// The data may hold the key of a WLAN, and every user can read the section.
void WipeData(Section& section) { section.Command.CmdData.fill(0); }

}  // namespace

CommandSender::CommandSender(Section& section, DeviceId device)
    : section_(section),
      device_(device),
      doorbell_(device < kDeviceCount ? NamedEvent::Open(DoorbellName(device)) : NamedEvent()),
      done_(NamedEvent::Open(kCommandDoneEventName)),
      mutex_(NamedMutex::Open(kCommandMutexName)),
      service_(section.Handles.ServicePid) {}

Result CommandSender::Send(CommandBlock& command, CommandWait wait) {
  if (!CanSend() || !Post(command)) return CmdPending;
  if (wait.rings) doorbell_.Set();
  WaitCommandResult(wait);
  return Collect(command);
}

Result CommandSender::WaitCommandResult(CommandWait wait) const {
  for (Deadline deadline(wait.limit);;) {
    const bool signalled = done_.Wait(kPollStep);
    if (const Result result = PeekResult(); result != CmdPending) return result;
    if (!signalled && !service_.IsAlive()) return CmdPending;
    if (wait.waits_out_busy && section_.OfDevice(device_).DeviceBusy) {
      deadline = Deadline(wait.limit);
    } else if (deadline.Passed()) {
      return CmdPending;
    }
  }
}

Result CommandSender::WaitCommandResultSpin(std::uint32_t step_limit) const {
  for (std::uint64_t step = 0; step <= step_limit && PeekResult() == CmdPending; ++step) {
    SleepFor(0ms);
  }
  return PeekResult();
}

bool CommandSender::Post(const CommandBlock& command) {
  const NamedLock lock(mutex_, kCopyLimit);
  if (!lock) return false;
  // In this order the block is never half a request, wherever this process may be killed.
  section_.Handles.CommandAddressee = kNobody;
  ++section_.Handles.CommandSerial;
  section_.Command = command;
  section_.Command.CmdResult = CmdPending;
  section_.Handles.CommandAddressee = AddressOf(device_);
  return true;
}

Result CommandSender::PeekResult() const {
  const NamedLock lock(mutex_, kCopyLimit);
  return lock ? section_.Command.CmdResult : CmdPending;
}

Result CommandSender::Collect(CommandBlock& command) {
  const NamedLock lock(mutex_, kCopyLimit);
  section_.Handles.CommandAddressee = kNobody;
  ++section_.Handles.CommandSerial;
  const Result result = lock ? section_.Command.CmdResult : CmdPending;
  if (result != CmdPending) command = section_.Command;
  WipeData(section_);
  return result;
}

CommandInbox::CommandInbox(Section& section, DeviceId device)
    : section_(section),
      device_(device),
      doorbell_(NamedEvent::Create(DoorbellName(device), ResetMode::Manual)),
      done_(NamedEvent::Create(kCommandDoneEventName, ResetMode::Auto)),
      mutex_(NamedMutex::Create(kCommandMutexName)) {
  doorbell_.Reset();
}

std::optional<CommandInbox::Request> CommandInbox::Take() {
  const NamedLock lock(mutex_, kCopyLimit);
  std::uint32_t mine = AddressOf(device_);
  if (!lock || !section_.Handles.CommandAddressee.compare_exchange_strong(mine, kNobody)) {
    return std::nullopt;
  }
  const Request request{section_.Command, section_.Handles.CommandSerial};
  WipeData(section_);
  return request;
}

void CommandInbox::Answer(const Request& request, Result result) {
  {
    const NamedLock lock(mutex_, kCopyLimit);
    if (!lock || section_.Handles.CommandSerial != request.serial) return;
    section_.Command = request.command;
    section_.Command.CmdResult = result;
  }
  done_.Set();
}

}  // namespace norvalib
